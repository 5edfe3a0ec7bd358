// The program's texts, all from its string table so that it can be translated.
#pragma once

#include <windows.h>

#include <string>

namespace FrostvaneSettings {

// The string `id` of the program's table; empty when it has none.
std::wstring LoadText(UINT id);
// The string `id` used as a printf format.
std::wstring FormatText(UINT id, ...);
// Windows' own description of an error code, without its line end.
std::wstring ErrorText(DWORD error);

}  // namespace FrostvaneSettings
