// Module-wide state of the DLL, one instance per process.
#pragma once

#include <windows.h>

#include <atomic>

namespace Frostvane {

extern std::atomic<bool> HostIsExplorer;  // the host executable's path ends in "explorer.exe"
extern std::atomic<bool> StartupDone;     // the once-per-process start-up has begun
extern ULONG_PTR GdiplusToken;            // 0 while GDI+ has not been started
extern volatile LONG ModuleLockCount;     // live COM references and server locks

// The work of DllMain, which forwards here: keeps the module handle and recognises Explorer
// at attach; at detach takes down the hooks with the engine.
void ProcessAttach(HINSTANCE instance) noexcept;
void ProcessDetach() noexcept;
// True when the last 12 characters of `path`, with A-Z lower-cased, are "explorer.exe".
bool PathNamesExplorer(const wchar_t* path) noexcept;

}  // namespace Frostvane
