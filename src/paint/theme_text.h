// Theme text redrawn with per-pixel alpha through a transparent paint buffer.
#pragma once

#include <windows.h>
#include <uxtheme.h>

namespace Hook {

HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept;
HRESULT WINAPI MyDrawThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                               int count, DWORD textFlags, DWORD textFlags2, LPCRECT rect) noexcept;

}  // namespace Hook
