// Text drawn into a transparent paint buffer and blended onto its DC by per-pixel alpha.
#pragma once

#include "platform/scoped.h"

#include <windows.h>

#include <type_traits>

#include "paint/text_cache.h"
#include "paint/text_key.h"

namespace Frostvane {

// What a route asks of the cache of composited text: the key of the drawing's pixels (the
// route's part of it: the buffer adds the box and the DC state it copies), the point the
// route lays the text out from, and the drawing's answer, which the drawing writes or the
// cache gives back.
struct TextCacheQuery {
    TextKey key;
    POINT origin{};
    TextAnswer answer;
    bool hit = false;  // the pixels came from the cache: the drawing did not run

    // Ends the key with the text laid out in `rect` (its size, the text's length and its
    // characters) and takes the rectangle's top-left corner as where the buffer is measured from.
    void AddTextIn(const RECT& rect, const wchar_t* text, size_t length) noexcept {
        const long long size[2] = {static_cast<long long>(rect.right) - rect.left,
                                   static_cast<long long>(rect.bottom) - rect.top};
        key.Add(size);
        key.Add(length);
        key.Append(text, length * sizeof(wchar_t));
        origin = POINT{rect.left, rect.top};
    }
};

// Runs draw(context, buffer) on a paint buffer over `rect` of `target` that starts fully
// transparent, then blends the buffer onto the target by its per-pixel alpha. On a mirrored
// target, `rect` is the rectangle the text is laid out in, and draw lays it out in that
// rectangle as GDI does on a mirrored DC (see UnhookedDrawTextCallback): the buffer holds
// the pixels as they show, and they go over without the reflection of a mirrored DC. The buffer
// covers no more than the part of `rect` inside the target's clip box, where alone a
// drawing can show; the buffer DC shares the target's coordinates and carries its font,
// background mode and colour, text alignment and character spacing, until draw returns.
// With a `query` whose key is usable, pixels kept under the same key are blended instead of
// drawn, and a drawing that returns true is kept. False when no buffer could be had: draw
// did not run and nothing was drawn.
bool BufferedTextPaintOn(HDC target, const RECT* rect, TextCacheQuery* query,
                         bool (*draw)(void* context, HDC buffer), void* context) noexcept;

// True when nothing drawn inside `box` could show on `dc`: the box is not empty and lies
// wholly outside the DC's clip region. Text in such a box needs no buffer and no drawing.
bool TextBoxHidden(HDC dc, const RECT& box) noexcept;

// True for one line of text laid out left to right, whose ink SingleLineInkBox can bound,
// in a rectangle wide enough for measuring it to pay: in one a few lines' height wide the
// glyphs' room leaves too little to spare.
bool InkIsWorthBounding(HDC dc, UINT format, const RECT& rect) noexcept;
// The format that measures the whole of such text (not what an ellipsis would leave of it)
// and never writes the caller's string.
constexpr UINT MeasuringFormat(UINT format) noexcept {
    return (format & ~(DT_MODIFYSTRING | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) |
           DT_CALCRECT;
}
// The part of `rect` that a plain single line of the `measured` extent can put ink in: the
// extent where the format's alignment places it, with the line's height of room on either
// side for glyphs that overhang their advance. All of `rect` when that leaves nothing.
RECT SingleLineInkBox(const RECT& rect, UINT format, const RECT& measured) noexcept;

// How the composited drawing can take a DC: a buffer of pixels blended back holds what
// GDI draws only where the DC's logical units are its pixels.
enum class TextSurface {
    Pixels,          // logical units are device pixels, only moved
    MirroredPixels,  // the same, mirrored (SetLayout's LAYOUT_RTL)
    Other,           // scaled, turned or sheared, or no display surface (a metafile, a printer)
};
TextSurface TextSurfaceOf(HDC dc) noexcept;

// False when the DC is in a state the composited drawing of DrawTextW and theme text cannot
// reproduce: a surface that is not plain pixels (a mirrored one unless the route
// `laysOutMirrored`), text that moves the current position, justified text (`text` may be
// null: no text to justify). Such text is drawn the plain way.
bool TextStateComposable(HDC dc, LPCWSTR text, int count, bool laysOutMirrored = false) noexcept;
// True when SetTextJustification has widened the spaces of `length` characters of `text` on
// `dc`: a space measured wider than its advance and the spacing says so (there is no getter).
bool JustifiesText(HDC dc, LPCWSTR text, size_t length) noexcept;

// True on a thread whose text a folder window shows as its own (not left alone, not
// excluded, not without a folder view).
bool OnFolderWindowThread() noexcept;

// The rectangle to lay DT_NOCLIP text of the `extent` out in instead of `rect`, so that the
// composited drawing (which cuts at the rectangle it is given) holds what spills past it:
// `rect` grown on the side the text runs on, which leaves each glyph where it was. Only
// left- or right-aligned text grows sideways, and never text broken into words (whose lines
// the width decides); only top-aligned text grows downwards. `whole`, when given, is set to
// whether the rectangle holds all the spill (false: the composited drawing would cut it).
RECT SpillLayout(const RECT& rect, UINT format, SIZE extent, bool* whole = nullptr) noexcept;

// Makes `call` on `dc` with an empty clip region, so that it draws nothing, and returns what
// it returns: the answer of a call whose text is hidden, without drawing it. The current
// position the call moves stays moved.
template <typename Call>
auto WithNothingVisible(HDC dc, Call call) noexcept {
    POINT moved{};
    bool hasMoved = false;
    bool restored = false;
    DWORD callsError = 0;
    auto answer = [&] {
        const SavedDC saved(dc);
        if (!saved) {
            return call();  // the caller's clip region must never stay emptied
        }
        IntersectClipRect(dc, 0, 0, 0, 0);
        auto made = call();
        restored = true;
        callsError = GetLastError();
        hasMoved = GetCurrentPositionEx(dc, &moved) != FALSE;
        return made;
    }();
    // RestoreDC put back the position from before the call.
    if (hasMoved) {
        MoveToEx(dc, moved.x, moved.y, nullptr);
    }
    if (restored) {
        SetLastError(callsError);
    }
    return answer;
}

// The drawing callable is taken by value and destroyed before this returns, on every path;
// calling it must not throw. It returns whether its drawing may be kept; one that returns
// nothing is never kept.
template <typename Draw>
bool BufferedTextPaint(HDC target, const RECT* rect, Draw draw,
                       TextCacheQuery* query = nullptr) noexcept {
    return BufferedTextPaintOn(
        target, rect, query,
        [](void* context, HDC buffer) {
            if constexpr (std::is_void_v<decltype((*static_cast<Draw*>(context))(buffer))>) {
                (*static_cast<Draw*>(context))(buffer);
                return false;
            } else {
                return static_cast<bool>((*static_cast<Draw*>(context))(buffer));
            }
        },
        &draw);
}

}  // namespace Frostvane
