// The class name of a theme handle, which the theme part detours match their rules against.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <string>

namespace Frostvane {

// The class name of a theme handle, as uxtheme's class-name function (ordinal 74) tells
// it; empty on any failure.
std::wstring GetThemeClassName(HTHEME theme) noexcept;

// The same into a caller's buffer, without allocating; false (and an empty buffer) on any
// failure.
inline constexpr int ThemeClassNameCapacity = 255;
bool ReadThemeClassName(HTHEME theme, wchar_t (&name)[ThemeClassNameCapacity + 1]) noexcept;

}  // namespace Frostvane
