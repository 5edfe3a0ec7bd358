// DLL entry: the module handle and the host check at attach, the hooks' teardown at detach.
#include "host/module_entry.h"

#include "hook/hook_table.h"
#include "host/module_state.h"
#include "host/startup_guard.h"
#include "paint/kept_buffer.h"
#include "paint/menu_theme.h"
#include "paint/text_cache.h"
#include "paint/text_services_caller.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tracking/frame_table.h"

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
    try {
        if (PathNamesExplorer(ModulePath(nullptr).c_str())) {
            HostIsExplorer = true;
        }
    } catch (...) {
        // No memory for the path: the host is not taken for Explorer.
    }
}

// GDI+ is not shut down here: its documentation forbids GdiplusShutdown from DllMain. A
// module that started GDI+ is pinned, so its detach comes only at process end, when nothing
// needs GDI+ taken down.
//
// At the process's end the hooks stay in place: taking them down waits on the engine's
// locks (its in-process lock and its named mutex, which another process may hold, and a
// thread ended by ExitProcess may have held), under the loader lock. The code they lead to
// stays mapped until the process is gone, and the frames' registrations, the themes and the
// buffers go with it.
void ProcessDetach(DetachReason reason) noexcept {
    StartupGuardCleanEnd();
    if (reason == DetachReason::ProcessEnd) {
        return;
    }
    StartupGuardStop();
    if (StartupDone) {
        UninstallHooks();
    }
    StopWatchingUnloads();
    ReleaseAllMenuThemes();
    ReleaseAllFrames();
    ReleaseAllKeptBuffers();
    FlushTextCache();
}

}  // namespace Frostvane

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept {
    if (reason == DLL_PROCESS_ATTACH) {
        Frostvane::ProcessAttach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        Frostvane::ProcessDetach(reserved ? Frostvane::DetachReason::ProcessEnd
                                          : Frostvane::DetachReason::Unload);
    }
    return TRUE;
}
