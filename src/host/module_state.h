// Module-wide state of the DLL, one instance per process, and the module's reference count.
#pragma once

#include <windows.h>

#include <atomic>

namespace Frostvane {

extern std::atomic<bool> HostIsExplorer;  // the host executable's path ends in "explorer.exe"
extern std::atomic<bool> StartupDone;     // the once-per-process start-up has begun
extern ULONG_PTR GdiplusToken;            // 0 while GDI+ has not been started

// The module's count of live COM references and server locks, which DllCanUnloadNow reads;
// each change returns the new count.
LONG DllAddRef() noexcept;
LONG DllRelease() noexcept;
LONG DllLockCount() noexcept;

}  // namespace Frostvane
