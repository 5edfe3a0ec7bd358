// The detours of tracking/: the window lifecycle and paint target ones. The roof puts them
// in the hook table.
#pragma once

#include <windows.h>

namespace Frostvane::Hook {

// window_hooks.cpp
HWND WINAPI MyCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                              int x, int y, int width, int height, HWND parent, HMENU menu,
                              HINSTANCE instance, LPVOID param) noexcept;
BOOL WINAPI MyDestroyWindow(HWND window) noexcept;

// paint_target_hooks.cpp
HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept;
BOOL WINAPI MyEndPaint(HWND window, const PAINTSTRUCT* paint) noexcept;
HDC WINAPI MyCreateCompatibleDC(HDC dc) noexcept;

}  // namespace Frostvane::Hook
