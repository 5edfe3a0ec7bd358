#include "host/module_state.h"

HMODULE ModuleHandle = nullptr;
std::atomic<bool> HostIsExplorer{false};
std::atomic<bool> StartupDone{false};
ULONG_PTR GdiplusToken = 0;
volatile LONG ModuleLockCount = 0;
std::atomic<int> BuildNumber{22000};
