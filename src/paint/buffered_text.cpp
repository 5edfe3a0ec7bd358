#include "paint/buffered_text.h"

#include <uxtheme.h>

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

}  // namespace Frostvane
