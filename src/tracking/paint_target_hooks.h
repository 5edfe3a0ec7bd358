// Detours that follow which DC carries the painting of a folder view or tree.
#pragma once

#include <windows.h>

namespace Hook {

HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept;
BOOL WINAPI MyEndPaint(HWND window, const PAINTSTRUCT* paint) noexcept;
HDC WINAPI MyCreateCompatibleDC(HDC dc) noexcept;

}  // namespace Hook
