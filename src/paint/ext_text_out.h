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
    UINT align = 0;
    int characterExtra = 0;
    POINT start{};  // the current position before the drawing, with TA_UPDATECP
    RECT box{};     // in the caller's logical coordinates
    bool drawn = false;
    POINT moved{};  // the current position after the drawing
};

// The rectangle, in the caller's logical coordinates, that holds every pixel the unhooked
// ExtTextOutW's glyphs can touch when the text starts at `origin`: the text's cells where
// the alignment puts them, widened by what the font's glyphs can reach past their cells
// (overhangs, italics) and a pixel of anti-aliasing, cut by the ETO_CLIPPED rectangle.
// False when the DC's font cannot be measured.
bool TextBox(HDC dc, const ExtTextOutCall& call, POINT origin, RECT* box) noexcept;

}  // namespace Frostvane
