// This DLL's own module: its handle, kept at attach, and the directory it was loaded from.
#pragma once

#include <windows.h>

#include <string>

namespace Frostvane {

extern HMODULE ModuleHandle;  // null until the process attach

// The directory of this DLL's file, without a trailing backslash.
std::wstring GetModuleDirectory();
// The directory part of a module path: everything before its last backslash, or the whole
// path when it has none.
std::wstring DirectoryOf(const std::wstring& path);

}  // namespace Frostvane
