// Detours that recognise folder windows as Explorer creates and destroys them.
#pragma once

#include <windows.h>

namespace Hook {

HWND WINAPI MyCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                              int x, int y, int width, int height, HWND parent, HMENU menu,
                              HINSTANCE instance, LPVOID param) noexcept;
BOOL WINAPI MyDestroyWindow(HWND window) noexcept;

}  // namespace Hook
