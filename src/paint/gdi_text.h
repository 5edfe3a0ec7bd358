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
