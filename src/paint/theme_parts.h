// Theme parts suppressed or reported black by class, part and state.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <string>

namespace Hook {

HRESULT WINAPI MyGetThemeColor(HTHEME theme, int partId, int stateId, int propertyId,
                               COLORREF* color) noexcept;
HRESULT WINAPI MyDrawThemeBackground(HTHEME theme, HDC dc, int partId, int stateId,
                                     const RECT* rect, const RECT* clip) noexcept;
HRESULT WINAPI MyDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                       const RECT* rect, const DTBGOPTS* options) noexcept;

}  // namespace Hook

// The class name of a theme handle, as uxtheme's class-name function (ordinal 74) tells
// it; empty on any failure.
std::wstring GetThemeClassName(HTHEME theme) noexcept;

// The same into a caller's buffer, without allocating; false (and an empty buffer) on any
// failure.
constexpr int kThemeClassNameCapacity = 255;
bool ReadThemeClassName(HTHEME theme, wchar_t (&name)[kThemeClassNameCapacity + 1]) noexcept;
