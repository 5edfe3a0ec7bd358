// Module-wide state of the DLL and the module's reference count.
#include "host/module_state.h"

namespace Frostvane {

std::atomic<bool> HostIsExplorer{false};
std::atomic<bool> StartupDone{false};
ULONG_PTR GdiplusToken = 0;

namespace {

volatile LONG ModuleLockCount = 0;

}  // namespace

LONG DllAddRef() noexcept {
    return InterlockedIncrement(&ModuleLockCount);
}

LONG DllRelease() noexcept {
    return InterlockedDecrement(&ModuleLockCount);
}

LONG DllLockCount() noexcept {
    return InterlockedCompareExchange(&ModuleLockCount, 0, 0);
}

}  // namespace Frostvane
