// Module-wide state of the DLL, one instance per process.
#pragma once

#include <windows.h>

#include <atomic>

extern HMODULE ModuleHandle;              // this DLL's own module handle
extern std::atomic<bool> HostIsExplorer;  // the host executable's path ends in "explorer.exe"
extern std::atomic<bool> StartupDone;     // the once-per-process start-up has begun
extern ULONG_PTR GdiplusToken;            // 0 while GDI+ has not been started
extern volatile LONG ModuleLockCount;     // live COM references and server locks
extern std::atomic<int> BuildNumber;      // Windows build; 22000 until read at start-up

// The work of DllMain, which forwards here: keeps the module handle and recognises Explorer
// at attach, takes the hook engine and GDI+ down at detach.
void ProcessAttach(HINSTANCE instance) noexcept;
void ProcessDetach() noexcept;
// True when the last 12 characters of `path`, with A-Z lower-cased, are "explorer.exe".
bool PathNamesExplorer(const wchar_t* path) noexcept;
