// Detours on background fills of folder views, trees and the ribbon.
#pragma once

#include <windows.h>

namespace Hook {

int WINAPI MyFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
BOOL WINAPI MyPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept;

}  // namespace Hook

// A length in pixels scaled by the window's DPI, with the rounding adjustments that the
// ribbon's bar test relies on.
int ScaleForDpi(HWND window, int value, bool exact, bool subtractEdge) noexcept;
// The same scaling for a known DPI.
int ScaleLengthForDpi(UINT dpi, int value, bool exact, bool subtractEdge) noexcept;
