// This DLL's own module: its handle, kept at attach, and the directory it was loaded from.
#pragma once

#include <windows.h>

#include <string>

namespace Frostvane {

extern HMODULE ModuleHandle;  // null until the process attach

// The full path of a module's file (null: the process's executable), however long; empty
// when it cannot be read whole, with the reason as the thread's last error.
std::wstring ModulePath(HMODULE module);
// The directory of this DLL's file, without a trailing backslash; empty when the file's path
// cannot be read whole.
std::wstring GetModuleDirectory();
// The directory part of a module path: everything before its last backslash, or the whole
// path when it has none.
std::wstring DirectoryOf(const std::wstring& path);

}  // namespace Frostvane
