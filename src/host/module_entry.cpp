// DLL entry: the module handle and the host check at attach, the teardown at detach.
#include "host/module_state.h"

#include "hook/hook_table.h"
#include "platform/module.h"
#include "platform/text.h"
#include "host/startup_guard.h"

#include <objidl.h>
// objidl.h first: GDI+ needs IStream.
#include <gdiplus.h>

namespace Frostvane {

bool PathNamesExplorer(const wchar_t* path) noexcept {
    return EndsWithIgnoringAsciiCase(path, L"explorer.exe");
}

void ProcessAttach(HINSTANCE instance) noexcept {
    if (ModuleHandle) {
        return;
    }
    ModuleHandle = instance;
    DisableThreadLibraryCalls(instance);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';  // a cut path need not be terminated
    if (PathNamesExplorer(path)) {
        HostIsExplorer = true;
    }
}

void ProcessDetach() noexcept {
    StartupGuardCleanEnd();
    if (StartupDone) {
        UninstallHooks();
    }
    if (GdiplusToken != 0) {
        Gdiplus::GdiplusShutdown(GdiplusToken);
    }
}

}  // namespace Frostvane

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) noexcept {
    if (reason == DLL_PROCESS_ATTACH) {
        Frostvane::ProcessAttach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        Frostvane::ProcessDetach();
    }
    return TRUE;
}
