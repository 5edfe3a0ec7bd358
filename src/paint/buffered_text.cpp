// The paint buffer of redirected text: kept per thread, fed from the cache of composited
// text when it can be.
#include "paint/buffered_text.h"

#include <uxtheme.h>

#include "paint/kept_buffer.h"
#include "paint/route_census.h"
#include "platform/scoped.h"
#include "tracking/thread_registry.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace Frostvane {

namespace {

BLENDFUNCTION SourceOver() noexcept {
    BLENDFUNCTION blend{};
    blend.BlendOp = AC_SRC_OVER;
    blend.BlendFlags = 0;
    blend.SourceConstantAlpha = 255;
    blend.AlphaFormat = AC_SRC_ALPHA;
    return blend;
}

// The target's state that the buffer DC is given for the drawing.
struct TextState {
    HGDIOBJ font;
    int backgroundMode;
    COLORREF background;
    UINT align;
    int characterExtra;
};

TextState TextStateOf(HDC target) noexcept {
    return TextState{GetCurrentObject(target, OBJ_FONT), GetBkMode(target), GetBkColor(target),
                     GetTextAlign(target), GetTextCharacterExtra(target)};
}

// Gives the buffer DC the target's text state; a font lent goes back out when the object
// goes, so that no font of the caller stays selected into a DC that outlives the drawing.
class LentTextState {
public:
    LentTextState(HDC buffer, const TextState& state, HGDIOBJ font) noexcept : font_(buffer, font) {
        SetBkMode(buffer, state.backgroundMode);
        SetBkColor(buffer, state.background);
        SetTextAlign(buffer, state.align);
        SetTextCharacterExtra(buffer, state.characterExtra);
    }

private:
    SelectedObject font_;
};

// The target's font by its LOGFONT, the face name cleared past its end so that equal fonts
// give equal bytes. False when the font cannot be read.
bool LogicalFontOf(const TextState& state, LOGFONTW* font) noexcept {
    if (!state.font || GetObjectW(state.font, sizeof *font, font) != sizeof *font) {
        return false;
    }
    const size_t faceLength = wcsnlen(font->lfFaceName, LF_FACESIZE);
    std::fill(font->lfFaceName + faceLength, font->lfFaceName + LF_FACESIZE, L'\0');
    return true;
}

// Adds what of the buffer and the target decides the pixels: the box where the route's
// layout puts it, the font by its LOGFONT, the DC's colours and text settings, the DPI.
void AddBufferToKey(TextKey& key, HDC target, const RECT& area, POINT origin,
                    const TextState& state, const LOGFONTW* font, bool mirrored) noexcept {
    if (!font) {
        key.Refuse();
        return;
    }
    const long long box[4] = {static_cast<long long>(area.left) - origin.x,
                              static_cast<long long>(area.top) - origin.y,
                              static_cast<long long>(area.right) - area.left,
                              static_cast<long long>(area.bottom) - area.top};
    key.Add(box);
    key.Add(font->lfHeight);
    key.Add(font->lfWidth);
    key.Add(font->lfEscapement);
    key.Add(font->lfOrientation);
    key.Add(font->lfWeight);
    const BYTE bytes[8] = {font->lfItalic,  font->lfUnderline,     font->lfStrikeOut,
                           font->lfCharSet, font->lfOutPrecision,  font->lfClipPrecision,
                           font->lfQuality, font->lfPitchAndFamily};
    key.Add(bytes);
    key.Add(font->lfFaceName);
    const int settings[5] = {state.backgroundMode, static_cast<int>(state.background),
                             static_cast<int>(GetTextColor(target)), static_cast<int>(state.align),
                             state.characterExtra};
    key.Add(settings);
    key.Add(mirrored);  // the same text laid out from the other side
    key.Add(GetDeviceCaps(target, LOGPIXELSY));
}

// A buffer of uxtheme's for this drawing alone: for text too large to keep a buffer for.
bool PaintInOwnBuffer(HDC target, const RECT* rect, const TextState& state,
                      bool (*draw)(void* context, HDC buffer), void* context) noexcept {
    BLENDFUNCTION blend = SourceOver();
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
    {
        const LentTextState lent(buffer, state, state.font);
        draw(context, buffer);
    }
    EndBufferedPaint(paintBuffer, TRUE);
    NoteRouteRedirected();
    return true;
}

}  // namespace

TextSurface TextSurfaceOf(HDC dc) noexcept {
    const DWORD type = GetObjectType(dc);
    if (type == OBJ_ENHMETADC || type == OBJ_METADC ||
        (type != OBJ_MEMDC && GetDeviceCaps(dc, TECHNOLOGY) != DT_RASDISPLAY)) {
        return TextSurface::Other;  // it records or prints what it is given
    }
    // Most DCs say so for less than mapping points costs.
    const DWORD layout = GetLayout(dc);
    if (layout != GDI_ERROR && !(layout & LAYOUT_RTL) && GetMapMode(dc) == MM_TEXT &&
        GetGraphicsMode(dc) == GM_COMPATIBLE) {
        return TextSurface::Pixels;
    }
    // Far apart, so that a scale near 1 cannot round to it.
    constexpr int Far = 1 << 12;
    POINT points[3] = {{0, 0}, {Far, 0}, {0, Far}};
    if (!LPtoDP(dc, points, 3)) {
        return TextSurface::Other;
    }
    const long long acrossX = static_cast<long long>(points[1].x) - points[0].x;
    const long long acrossY = static_cast<long long>(points[1].y) - points[0].y;
    const long long downX = static_cast<long long>(points[2].x) - points[0].x;
    const long long downY = static_cast<long long>(points[2].y) - points[0].y;
    if (acrossY != 0 || downX != 0 || downY != Far) {
        return TextSurface::Other;
    }
    if (acrossX == Far) {
        return TextSurface::Pixels;
    }
    return acrossX == -Far && layout != GDI_ERROR && (layout & LAYOUT_RTL)
               ? TextSurface::MirroredPixels
               : TextSurface::Other;
}

bool OnFolderWindowThread() noexcept {
    return DrawnLook() == ThreadLook::Restyled;
}

bool TextStateComposable(HDC dc, LPCWSTR text, int count, bool laysOutMirrored) noexcept {
    const KeepLastError callerError;  // the call may go on as it came, after these looks
    const TextSurface surface = TextSurfaceOf(dc);
    if (surface == TextSurface::Other ||
        (surface == TextSurface::MirroredPixels && !laysOutMirrored) ||
        (GetTextAlign(dc) & TA_UPDATECP)) {
        return false;
    }
    return !text || !JustifiesText(dc, text, count < 0 ? wcslen(text) : static_cast<size_t>(count));
}

bool JustifiesText(HDC dc, LPCWSTR text, size_t length) noexcept {
    if (!wmemchr(text, L' ', length)) {
        return false;  // justification widens only the spaces
    }
    SIZE extent{};
    INT advance = 0;
    return GetTextExtentPoint32W(dc, L" ", 1, &extent) &&
           GetCharWidth32W(dc, L' ', L' ', &advance) &&
           extent.cx != advance + GetTextCharacterExtra(dc);
}

RECT SpillLayout(const RECT& rect, UINT format, SIZE extent, bool* whole) noexcept {
    RECT layout = rect;
    const long long wider = static_cast<long long>(extent.cx) - (rect.right - rect.left);
    const long long taller = static_cast<long long>(extent.cy) - (rect.bottom - rect.top);
    const bool sideways = !(format & (DT_WORDBREAK | DT_CENTER));
    const bool fromTop = !(format & DT_SINGLELINE) || !(format & (DT_VCENTER | DT_BOTTOM));
    if (whole) {
        *whole = (wider <= 0 || (sideways && wider < INT_MAX / 2)) &&
                 (taller <= 0 || (fromTop && taller < INT_MAX / 2));
    }
    if (wider > 0 && sideways && wider < INT_MAX / 2) {
        if (format & DT_RIGHT) {
            layout.left = static_cast<LONG>(std::max<long long>(INT_MIN / 2, layout.left - wider));
        } else {
            layout.right =
                static_cast<LONG>(std::min<long long>(INT_MAX / 2, layout.right + wider));
        }
    }
    if (taller > 0 && fromTop && taller < INT_MAX / 2) {
        layout.bottom = static_cast<LONG>(std::min<long long>(INT_MAX / 2, layout.bottom + taller));
    }
    return layout;
}

bool BufferedTextPaintOn(HDC target, const RECT* rect, TextCacheQuery* query,
                         bool (*draw)(void* context, HDC buffer), void* context) noexcept {
    const TextState state = TextStateOf(target);
    // The buffer would come back scaled, turned, or recorded as a bitmap.
    const TextSurface surface = TextSurfaceOf(target);
    if (surface == TextSurface::Other) {
        return false;
    }
    const bool mirrored = surface == TextSurface::MirroredPixels;
    // Logical units are pixels, so the clip box bounds the buffer exactly.
    RECT area{};
    RECT clip{};
    if (!rect || GetClipBox(target, &clip) == ERROR) {
        return !mirrored && PaintInOwnBuffer(target, rect, state, draw, context);
    }
    // A mirrored DC's clip box may be a pixel off its region's edge, which cuts the blend
    // where it belongs: the box goes a pixel wider either side.
    if (mirrored) {
        InflateRect(&clip, 1, 0);
    }
    if (!IntersectRect(&area, rect, &clip)) {
        return false;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (static_cast<long long>(width) * height > KeptBufferMaxPixels) {
        return !mirrored && PaintInOwnBuffer(target, &area, state, draw, context);
    }
    // On a mirrored target the area's device pixels run from its right edge: the rectangle
    // lands in the buffer where its mirror image lies in the area.
    const POINT origin{mirrored ? rect->left - (area.right - rect->right) : area.left, area.top};
    const KeptBuffer buffer = ThreadKeptBuffer(width, height, origin);
    if (!buffer.dc) {
        return false;
    }
    LOGFONTW font{};
    const bool fontRead = LogicalFontOf(state, &font);
    if (query) {
        AddBufferToKey(query->key, target, area, query->origin, state, fontRead ? &font : nullptr,
                       mirrored);
        query->hit =
            TakeCachedText(query->key, width, height, buffer.bits, buffer.stride, &query->answer);
    }
    if (!query || !query->hit) {
        buffer.Clear(width, height);
        bool keep = false;
        const uint32_t drawnUnder = TextCacheGeneration();  // before: a change meanwhile shows
        {
            // A kept font of the target's LOGFONT, or the target's own lent for the drawing.
            const bool keptFont = fontRead && SelectKeptFont(font);
            const LentTextState lent(buffer.dc, state, keptFont ? nullptr : state.font);
            SetTextColor(buffer.dc, RGB(0, 0, 0));  // as a new DC has it
            keep = draw(context, buffer.dc);
        }
        if (keep && query) {
            GdiFlush();
            KeepCachedText(query->key, drawnUnder, width, height, buffer.bits, buffer.stride,
                           query->answer);
        }
    }
    const BLENDFUNCTION blend = SourceOver();
    const DWORD layout = mirrored ? GetLayout(target) : 0;
    if (mirrored) {
        SetLayout(target, layout | LAYOUT_BITMAPORIENTATIONPRESERVED);
    }
    GdiAlphaBlend(target, area.left, area.top, width, height, buffer.dc, origin.x, origin.y, width,
                  height, blend);
    if (mirrored) {
        SetLayout(target, layout);
    }
    NoteRouteRedirected();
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
