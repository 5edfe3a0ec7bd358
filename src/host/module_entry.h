// The DLL's entry: the work of DllMain at process attach and detach.
#pragma once

#include <windows.h>

namespace Frostvane {

// DllMain forwards here: keeps the module handle and recognises Explorer at attach; at
// detach takes down the hooks with the engine.
void ProcessAttach(HINSTANCE instance) noexcept;
void ProcessDetach() noexcept;
// True when the last 12 characters of `path`, with A-Z lower-cased, are "explorer.exe".
bool PathNamesExplorer(const wchar_t* path) noexcept;

}  // namespace Frostvane
