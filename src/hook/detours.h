// The fifteen detours, declared beside the table that installs them. Each is defined with
// its family: the window and paint target detours in tracking/, the fill, text and theme
// detours in paint/.
#pragma once

#include <windows.h>
#include <uxtheme.h>

namespace Frostvane::Hook {

// tracking/window_hooks.cpp
HWND WINAPI MyCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                              int x, int y, int width, int height, HWND parent, HMENU menu,
                              HINSTANCE instance, LPVOID param) noexcept;
// `noexcept` is part of the type that HookEntry::Row compares through DetourOf, so a row built by
// it stops compiling if a declaration here drops it.
BOOL WINAPI MyDestroyWindow(HWND window) noexcept;

// tracking/paint_target_hooks.cpp
HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept;
BOOL WINAPI MyEndPaint(HWND window, const PAINTSTRUCT* paint) noexcept;
// A null `dc` is valid and asks for a memory DC compatible with the screen. HookIndex, not the
// order here, sets the install order: this one is row 8.
HDC WINAPI MyCreateCompatibleDC(HDC dc) noexcept;

// paint/fill_hooks.cpp
int WINAPI MyFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
// Unlike MyFillRect it gets no brush: the one selected into `dc` applies, and width or height may
// be negative.
BOOL WINAPI MyPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept;

// paint/gdi_text.cpp
int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) noexcept;
// `text` is writable because DT_MODIFYSTRING lets the call store the shortened string in it.
int WINAPI MyDrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                         LPDRAWTEXTPARAMS params) noexcept;
// Under ETO_GLYPH_INDEX `text` holds glyph indices, not characters; `rect` and `dx` may be null.
BOOL WINAPI MyExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                          UINT count, const INT* dx) noexcept;

// paint/theme_text.cpp
HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept;
// `rect` is const, so a DT_CALCRECT size can come back only through MyDrawThemeTextEx.
HRESULT WINAPI MyDrawThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                               int count, DWORD textFlags, DWORD textFlags2, LPCRECT rect) noexcept;

// paint/theme_parts.cpp
HRESULT WINAPI MyGetThemeColor(HTHEME theme, int partId, int stateId, int propertyId,
                               COLORREF* color) noexcept;
HRESULT WINAPI MyDrawThemeBackground(HTHEME theme, HDC dc, int partId, int stateId,
                                     const RECT* rect, const RECT* clip) noexcept;
// The clip travels inside `options`, which may be null, and counts only with DTBG_CLIPRECT set.
HRESULT WINAPI MyDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                       const RECT* rect, const DTBGOPTS* options) noexcept;

}  // namespace Frostvane::Hook
