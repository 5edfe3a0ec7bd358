// The box an ExtTextOutW's glyphs can put ink in, found in steps: how far the font's ink
// reaches, where the pens go, where the alignment puts them, and the caller's clip.
#include "paint/ext_text_out.h"

#include "paint/font_ink.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace Frostvane {

namespace {

// A black box holds every pixel its outline covers; ClearType's filter spreads the pixels
// sideways by one more.
constexpr long long Antialiasing = 1;

// Ink relative to the text's origin, before the alignment moves it.
struct Span {
    long long left = 0;
    long long right = 0;
    long long up = 0;
    long long down = 0;
    long long total = 0;  // what the alignment moves the text by
};

// True when every character of the text is one that FontInk bounds.
bool InkIsBounded(LPCWSTR text, UINT count) noexcept {
    for (UINT i = 0; i < count; ++i) {
        if (text[i] < FontInkFirst || text[i] > FontInkLast) {
            return false;
        }
    }
    return true;
}

// How far ink reaches past the cells: the font's own bound where it has one, otherwise a
// generous share of the line's height.
FontInk InkReach(HDC dc, const ExtTextOutCall& call, const TEXTMETRICW& metrics,
                 bool bounded) noexcept {
    FontInk ink{};
    if (!bounded || !call.fontRead || !FontInkOf(dc, call.font, call.logicalFont, metrics, &ink)) {
        const int padX = metrics.tmHeight / 2 + metrics.tmOverhang;
        const int padY = metrics.tmHeight / 4 + 1;
        ink = FontInk{padX, padX, metrics.tmMaxCharWidth + padX, padY, padY};
    }
    return ink;
}

// The ink of text placed by lpDx: from the first pen position to the last glyph's.
Span PenSpan(const ExtTextOutCall& call, const FontInk& ink, bool bounded) noexcept {
    Span span;
    const bool pairs = (call.options & ETO_PDY) != 0;
    long long penX = 0;
    long long penY = 0;
    for (UINT i = 0; i < call.count; ++i) {
        span.left = std::min(span.left, penX);  // glyph i is drawn from here
        span.right = std::max(span.right, penX);
        span.up = std::min(span.up, penY);
        span.down = std::max(span.down, penY);
        penX += call.dx[pairs ? 2 * i : i];
        penY += pairs ? call.dx[2 * i + 1] : 0;
    }
    span.total = penX;
    // Read right to left, or holding characters that may be (any beyond ASCII), the glyphs
    // take the advances in another order: their pens lie up to the end.
    if ((call.options & ETO_RTLREADING) || (call.align & TA_RTLREADING) || !bounded) {
        span.left = std::min(span.left, penX);
        span.right = std::max(span.right, penX);
    }
    span.left -= ink.left;
    span.right += ink.width;  // each glyph's ink from its pen position
    return span;
}

// The ink of text placed by the font: each glyph's cell lies within the extent, wherever
// shaping or reading order puts it; a negative spacing draws the last glyph past the extent
// by that much. False when the extent cannot be measured.
bool ExtentSpan(HDC dc, const ExtTextOutCall& call, const FontInk& ink, Span* span) noexcept {
    SIZE extent{};
    if (!GetTextExtentPoint32W(dc, call.text, static_cast<int>(call.count), &extent)) {
        return false;
    }
    span->total = extent.cx;
    span->left = -ink.left;
    span->right = extent.cx + ink.right + std::max(0, -call.characterExtra);
    return true;
}

// ExtTextOutW's page says neither which way ETO_PDY's vertical displacements go nor whether
// the character spacing adds to lpDx's advances: the span allows for either, and for the
// anti-aliasing on either side.
void AllowForUnknowns(const ExtTextOutCall& call, Span& span) noexcept {
    const long long reachY = std::max(-span.up, span.down);
    span.up = -reachY;
    span.down = reachY;
    const long long spacing = call.dx ? std::llabs(static_cast<long long>(call.characterExtra)) *
                                            static_cast<long long>(call.count)
                                      : 0;
    span.left -= spacing + Antialiasing;
    span.right += spacing + Antialiasing;
}

LONG Clamped(long long value) noexcept {
    return static_cast<LONG>(std::clamp(value, static_cast<long long>(INT_MIN) / 2,
                                        static_cast<long long>(INT_MAX) / 2));
}

// The span where the DC's alignment puts it from `origin`, with the line's height and the
// ink above and below it.
RECT Aligned(const ExtTextOutCall& call, const Span& span, const TEXTMETRICW& metrics,
             const FontInk& ink, POINT origin) noexcept {
    const UINT horizontal = call.align & (TA_LEFT | TA_RIGHT | TA_CENTER);
    const UINT vertical = call.align & (TA_TOP | TA_BOTTOM | TA_BASELINE);
    const long long shiftX = horizontal == TA_RIGHT    ? -span.total
                             : horizontal == TA_CENTER ? -span.total / 2
                                                       : 0;
    const long long top = vertical == TA_BASELINE ? -metrics.tmAscent
                          : vertical == TA_BOTTOM ? -metrics.tmHeight
                                                  : 0;
    return RECT{Clamped(origin.x + shiftX + span.left),
                Clamped(origin.y + top + span.up - ink.above),
                Clamped(origin.x + shiftX + span.right),
                Clamped(origin.y + top + metrics.tmHeight + span.down + ink.below)};
}

// The box cut by the caller's ETO_CLIPPED rectangle, which may come with its corners in
// either order.
RECT ClippedByCaller(const ExtTextOutCall& call, RECT box) noexcept {
    if (!call.rect || !(call.options & ETO_CLIPPED)) {
        return box;
    }
    RECT given = *call.rect;
    if (given.left > given.right) {
        std::swap(given.left, given.right);
    }
    if (given.top > given.bottom) {
        std::swap(given.top, given.bottom);
    }
    if (!IntersectRect(&box, &box, &given)) {
        box = RECT{};
    }
    return box;
}

}  // namespace

void TakeFontOf(HDC dc, ExtTextOutCall* call) noexcept {
    call->font = GetCurrentObject(dc, OBJ_FONT);
    // Zeroed whole, so that equal fonts give equal bytes past the face name too.
    std::memset(&call->logicalFont, 0, sizeof call->logicalFont);
    call->fontRead = call->font && GetObjectW(call->font, sizeof call->logicalFont,
                                              &call->logicalFont) == sizeof call->logicalFont;
    if (call->fontRead) {
        const size_t faceLength = wcsnlen(call->logicalFont.lfFaceName, LF_FACESIZE);
        std::fill(call->logicalFont.lfFaceName + faceLength,
                  call->logicalFont.lfFaceName + LF_FACESIZE, L'\0');
    }
}

bool TextBox(HDC dc, const ExtTextOutCall& call, POINT origin, RECT* box) noexcept {
    TEXTMETRICW metrics{};
    if (!GetTextMetricsW(dc, &metrics)) {
        return false;
    }
    const bool bounded = InkIsBounded(call.text, call.count);
    const FontInk ink = InkReach(dc, call, metrics, bounded);
    Span span;
    if (call.dx) {
        span = PenSpan(call, ink, bounded);
    } else if (!ExtentSpan(dc, call, ink, &span)) {
        return false;
    }
    AllowForUnknowns(call, span);
    *box = ClippedByCaller(call, Aligned(call, span, metrics, ink, origin));
    return true;
}

}  // namespace Frostvane
