// How far the glyphs of a DC's font can put ink past their cells, kept per font: measuring
// a font's glyphs costs more than the drawing it bounds.
#pragma once

#include <windows.h>

namespace Frostvane {

// Where a font's glyphs can put ink relative to their cells, in pixels.
struct FontInk {
    int left = 0;   // past the cell's left edge (a glyph's A width, when negative)
    int right = 0;  // past the cell's right edge (a glyph's C width, when negative)
    int width = 0;  // from the pen position to the right edge of the widest glyph's ink
    int above = 0;  // above the cell's top
    int below = 0;  // below the cell's bottom
};

// The characters a FontInk covers: printable ASCII. Other text has no bound from it.
constexpr wchar_t FontInkFirst = 0x20;
constexpr wchar_t FontInkLast = 0x7E;

// The ink bound of `font`, selected into `dc`, whose LOGFONT is `description` (every byte
// past the face name's end zero) and whose metrics are `metrics`, over the glyphs of the
// characters from FontInkFirst to FontInkLast, from their outlines' black boxes. False when
// the font has no outlines (a raster font).
bool FontInkOf(HDC dc, HGDIOBJ font, const LOGFONTW& description, const TEXTMETRICW& metrics,
               FontInk* ink) noexcept;

}  // namespace Frostvane
