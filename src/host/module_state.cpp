#include "host/module_state.h"

namespace Frostvane {

std::atomic<bool> HostIsExplorer{false};
std::atomic<bool> StartupDone{false};
ULONG_PTR GdiplusToken = 0;
volatile LONG ModuleLockCount = 0;

}  // namespace Frostvane
