// Detours on background fills of folder views, trees and the ribbon.
#pragma once

#include <windows.h>

namespace Hook {

int WINAPI MyFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
BOOL WINAPI MyPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept;

}  // namespace Hook
