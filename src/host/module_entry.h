// The DLL's entry: the work of DllMain at process attach and detach.
#pragma once

#include <windows.h>

namespace Frostvane {

// Why the DLL is detached: FreeLibrary in a process that goes on, or the process's end
// (DllMain's reserved argument non-null), where every other thread is gone already.
enum class DetachReason { Unload, ProcessEnd };

// DllMain forwards here: keeps the module handle and recognises Explorer at attach. At
// detach clears the crash-loop guard's note; at an unload takes down the hooks with the
// engine and gives back what the process goes on holding; at the process's end waits on
// nothing and leaves the rest to Windows.
void ProcessAttach(HINSTANCE instance) noexcept;
void ProcessDetach(DetachReason reason) noexcept;
// True when the last 12 characters of `path`, with A-Z lower-cased, are "explorer.exe".
bool PathNamesExplorer(const wchar_t* path) noexcept;

}  // namespace Frostvane
