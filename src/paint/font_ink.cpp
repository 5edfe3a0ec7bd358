#include "paint/font_ink.h"

#include "platform/thread_cache.h"

#include <algorithm>
#include <cstring>

namespace Frostvane {

namespace {

// A font is known by its handle, its description and its metrics together: a handle freed
// and made again for another font carries that font's description (face, size, style).
struct KnownFont {
    HGDIOBJ font = nullptr;
    LOGFONTW description{};
    TEXTMETRICW metrics{};
    FontInk ink{};
};

constexpr int KnownFontCount = 32;  // more than the fonts one Explorer draws with
SRWLOCK knownLock = SRWLOCK_INIT;
KnownFont known[KnownFontCount];
int nextKnown = 0;

template <typename T>
bool Same(const T& a, const T& b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Measure(HDC dc, const TEXTMETRICW& metrics, FontInk* ink) noexcept {
    // Each glyph's black box, relative to its pen position on the baseline, as GDI renders
    // it: the metrics of the very outline the glyph's pixels are made from.
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    FontInk measured{};
    for (wchar_t c = FontInkFirst; c <= FontInkLast; ++c) {
        GLYPHMETRICS glyph{};
        if (GetGlyphOutlineW(dc, c, GGO_METRICS, &glyph, 0, nullptr, &identity) == GDI_ERROR) {
            return false;
        }
        if (glyph.gmBlackBoxX == 0 || glyph.gmBlackBoxY == 0) {
            continue;
        }
        const int inkLeft = glyph.gmptGlyphOrigin.x;
        const int inkRight = inkLeft + static_cast<int>(glyph.gmBlackBoxX);
        const int inkTop = glyph.gmptGlyphOrigin.y;  // above the baseline
        const int inkBottom = inkTop - static_cast<int>(glyph.gmBlackBoxY);
        measured.left = std::max(measured.left, -inkLeft);
        measured.right = std::max(measured.right, inkRight - glyph.gmCellIncX);
        measured.width = std::max(measured.width, inkRight);
        measured.above = std::max(measured.above, inkTop - static_cast<int>(metrics.tmAscent));
        measured.below = std::max(measured.below, -inkBottom - static_cast<int>(metrics.tmDescent));
    }
    *ink = measured;
    return true;
}

}  // namespace

bool FontInkOf(HDC dc, HGDIOBJ font, const LOGFONTW& description, const TEXTMETRICW& metrics,
               FontInk* ink) noexcept {
    if (!font) {
        return false;
    }
    {
        const SharedLock lock(knownLock);
        for (const KnownFont& entry : known) {
            if (entry.font == font && Same(entry.description, description) &&
                Same(entry.metrics, metrics)) {
                *ink = entry.ink;
                return true;
            }
        }
    }
    FontInk measured{};
    if (!Measure(dc, metrics, &measured)) {
        return false;
    }
    const ExclusiveLock lock(knownLock);
    known[nextKnown] = KnownFont{font, description, metrics, measured};
    nextKnown = (nextKnown + 1) % KnownFontCount;
    *ink = measured;
    return true;
}

}  // namespace Frostvane
