// The DPI scaling that the ribbon's bar test of the fill detours relies on.
#pragma once

#include <windows.h>

namespace Frostvane {

// A length in pixels scaled by the window's DPI, with the rounding adjustments that the
// ribbon's bar test relies on.
int ScaleForDpi(HWND window, int value, bool exact, bool subtractEdge) noexcept;
// The same scaling for a known DPI.
int ScaleLengthForDpi(UINT dpi, int value, bool exact, bool subtractEdge) noexcept;

}  // namespace Frostvane
