// Plain GDI text redirected into a transparent paint buffer and drawn with alpha.
#pragma once

#include <windows.h>

namespace Hook {

int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) noexcept;
int WINAPI MyDrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                         LPDRAWTEXTPARAMS params) noexcept;
BOOL WINAPI MyExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                          UINT count, const INT* dx) noexcept;

}  // namespace Hook

// The DrawThemeTextEx callback of the redirected text: the unhooked DrawTextW. When lParam
// is not 0 it points at an int that receives what DrawTextW returned.
int WINAPI UnhookedDrawTextCallback(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                                    LPARAM lParam) noexcept;

// The base of the loaded image that contains `address`, or null. Always sets the last
// error: 0, or ERROR_BAD_EXE_FORMAT, ERROR_INVALID_EXE_SIGNATURE or ERROR_EXE_MARKED_INVALID.
// Reads nothing outside the allocation that holds `address`.
HMODULE ModuleFromAddress(const void* address) noexcept;
