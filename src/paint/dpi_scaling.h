// The DPI scaling that the ribbon's bar test of the fill detours relies on.
#pragma once

#include <windows.h>

namespace Frostvane {

// How a scaled length is rounded: to the nearest pixel; less the scaled 1.5-pixel edge; or
// with the adjustments of the ribbon's bars (+2 at 200%, -1 below 170%).
enum class DpiRounding { Exact, LessEdge, Adjusted };

// A length in pixels scaled by the window's DPI (never below 100%), rounded as asked; at
// 100% the length itself.
int ScaleForDpi(HWND window, int value, DpiRounding rounding) noexcept;
// The same scaling for a known DPI.
int ScaleLengthForDpi(UINT dpi, int value, DpiRounding rounding) noexcept;

}  // namespace Frostvane
