#include "paint/buffered_text.h"

#include <uxtheme.h>

#include <algorithm>

namespace Frostvane {

bool BufferedTextPaintOn(HDC target, const RECT* rect, void (*draw)(void* context, HDC buffer),
                         void* context) noexcept {
    BLENDFUNCTION blend{};
    blend.BlendOp = AC_SRC_OVER;
    blend.BlendFlags = 0;
    blend.SourceConstantAlpha = 255;
    blend.AlphaFormat = AC_SRC_ALPHA;
    BP_PAINTPARAMS parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.dwFlags = BPPF_ERASE;
    parameters.prcExclude = nullptr;
    parameters.pBlendFunction = &blend;

    // Under the identity mapping logical units are pixels, so the clip box bounds the
    // buffer exactly; otherwise the whole rectangle is buffered.
    RECT area{};
    RECT clip{};
    if (rect && GetMapMode(target) == MM_TEXT && GetGraphicsMode(target) == GM_COMPATIBLE &&
        GetClipBox(target, &clip) != ERROR) {
        if (!IntersectRect(&area, rect, &clip)) {
            return false;
        }
        rect = &area;
    }
    HDC buffer = nullptr;
    HPAINTBUFFER paintBuffer =
        BeginBufferedPaint(target, rect, BPBF_TOPDOWNDIB, &parameters, &buffer);
    if (!paintBuffer || !buffer) {
        return false;
    }
    SelectObject(buffer, GetCurrentObject(target, OBJ_FONT));
    SetBkMode(buffer, GetBkMode(target));
    SetBkColor(buffer, GetBkColor(target));
    SetTextAlign(buffer, GetTextAlign(target));
    SetTextCharacterExtra(buffer, GetTextCharacterExtra(target));
    draw(context, buffer);
    EndBufferedPaint(paintBuffer, TRUE);
    return true;
}

bool InkIsWorthBounding(HDC dc, UINT format, const RECT& rect) noexcept {
    const long long width = static_cast<long long>(rect.right) - rect.left;
    const long long height = static_cast<long long>(rect.bottom) - rect.top;
    return width > 4 * height && (format & DT_SINGLELINE) && !(format & DT_RTLREADING) &&
           GetTextAlign(dc) == 0 && !(GetLayout(dc) & LAYOUT_RTL);
}

RECT SingleLineInkBox(const RECT& rect, UINT format, const RECT& measured) noexcept {
    const long long width = static_cast<long long>(measured.right) - measured.left;
    const long long room = static_cast<long long>(measured.bottom) - measured.top;
    long long left = rect.left;
    if (format & DT_CENTER) {
        left = rect.left + (static_cast<long long>(rect.right) - rect.left - width) / 2;
    } else if (format & DT_RIGHT) {
        left = rect.right - width;
    }
    const RECT box{static_cast<LONG>(std::max<long long>(rect.left, left - room)), rect.top,
                   static_cast<LONG>(std::min<long long>(rect.right, left + width + room)),
                   rect.bottom};
    return IsRectEmpty(&box) ? rect : box;
}

bool TextBoxHidden(HDC dc, const RECT& box) noexcept {
    return !IsRectEmpty(&box) && !RectVisible(dc, &box);
}

}  // namespace Frostvane
