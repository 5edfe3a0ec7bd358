// The redirected ExtTextOutW inside the paint layer: one call's arguments and DC state, and
// the box its glyphs lie in.
#pragma once

#include <windows.h>

namespace Frostvane {

// One redirected ExtTextOutW: the caller's arguments and DC state, the box its glyphs lie
// in, and what the drawing callback reports back.
struct ExtTextOutCall {
    HDC dc;
    int x;
    int y;
    UINT options;
    const RECT* rect;
    LPCWSTR text;
    UINT count;
    const INT* dx;
    HGDIOBJ font = nullptr;
    LOGFONTW logicalFont{};  // the font's, cleared past the face name's end
    bool fontRead = false;   // false: `font` could not be read
    UINT align = 0;
    int characterExtra = 0;
    POINT start{};  // the current position before the drawing, with TA_UPDATECP
    RECT box{};     // in the caller's logical coordinates
    bool drawn = false;
    POINT moved{};  // the current position after the drawing
};

// Takes the DC's font into `call`, its handle and its LOGFONT, read once for the call's box and
// its drawing.
void TakeFontOf(HDC dc, ExtTextOutCall* call) noexcept;

// The rectangle, in the caller's logical coordinates, that holds every pixel the unhooked
// ExtTextOutW's glyphs can touch when the text starts at `origin`: the text's cells where
// the alignment puts them, widened by what the font's glyphs can reach past their cells
// (overhangs, italics) and a pixel of anti-aliasing, cut by the ETO_CLIPPED rectangle.
// False when the DC's font cannot be measured.
bool TextBox(HDC dc, const ExtTextOutCall& call, POINT origin, RECT* box) noexcept;

}  // namespace Frostvane
