// The detours of paint/: the fill, text and theme ones. The roof puts them in the hook
// table.
#pragma once

#include <windows.h>
#include <uxtheme.h>

namespace Frostvane::Hook {

// fill_hooks.cpp
int WINAPI MyFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
BOOL WINAPI MyPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept;

// gdi_text.cpp
int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) noexcept;
// `text` is writable because DT_MODIFYSTRING lets the call store the shortened string in it.
int WINAPI MyDrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                         LPDRAWTEXTPARAMS params) noexcept;
// Redirected text that can show goes through a transparent buffer; a call that is not redirected,
// or whose redirected drawing fails, ends in the unhooked function with its arguments unchanged.
// The thread stays in ExtTextOutDrawing while it draws, so the ExtTextOutW calls made by that
// drawing pass straight through. `dx`, when given, holds one advance per character, or a pair with
// ETO_PDY: 3 characters then need 6 values.
BOOL WINAPI MyExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                          UINT count, const INT* dx) noexcept;

// theme_text.cpp
HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept;
HRESULT WINAPI MyDrawThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                               int count, DWORD textFlags, DWORD textFlags2, LPCRECT rect) noexcept;

// theme_parts.cpp
HRESULT WINAPI MyGetThemeColor(HTHEME theme, int partId, int stateId, int propertyId,
                               COLORREF* color) noexcept;
HRESULT WINAPI MyDrawThemeBackground(HTHEME theme, HDC dc, int partId, int stateId,
                                     const RECT* rect, const RECT* clip) noexcept;
HRESULT WINAPI MyDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                       const RECT* rect, const DTBGOPTS* options) noexcept;

}  // namespace Frostvane::Hook
