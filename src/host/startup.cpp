// The start-up sequence that each creation of the browser helper object runs: GDI+, then
// once per process the build number and the hooks, then the settings.
#include "host/startup.h"

#include "hook/hook_table.h"
#include "hook_engine.h"
#include "host/module_state.h"
#include "platform/build.h"
#include "settings/settings.h"

#include <objidl.h>
// objidl.h first: GDI+ needs IStream.
#include <gdiplus.h>

namespace Frostvane {

namespace {

// Serialises the once-per-process steps between two first creations on two threads.
SRWLOCK StartupLock = SRWLOCK_INIT;
// The thread running those steps: a creation that re-enters on it from inside a message
// box's modal loop must not wait for itself.
std::atomic<DWORD> StartupThread{0};

// Once start-up has begun, the process runs code of this module that COM's counts know
// nothing of: the hooks jump into it, GDI+ keeps its start. Pinned, the module stays mapped
// whatever a client releases or unlocks too often.
void PinModule() noexcept {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&RunStartup), &self);
}

// Starts GDI+ if needed and runs the once-per-process steps; false when the hook engine
// could not be initialised.
bool StartOncePerProcess() noexcept {
    if (!StartupDone) {
        PinModule();
    }
    if (GdiplusToken == 0) {
        Gdiplus::GdiplusStartupInput input;
        input.GdiplusVersion = 1;
        input.DebugEventCallback = nullptr;
        input.SuppressBackgroundThread = FALSE;
        input.SuppressExternalCodecs = FALSE;
        ULONG_PTR token = 0;
        if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
            GdiplusToken = token;
        }
    }
    if (StartupDone) {
        return true;
    }
    StartupDone = true;
    ReadBuildNumber();
    if (MH_Initialize() != MH_OK) {
        // Nothing is installed in this process and nothing retries; the creating thread,
        // Explorer's own, goes on.
        MessageBoxW(nullptr,
                    L"Failed to initialize disassembly!\nSuspected duplicate load extension",
                    L"Frostvane Error", MB_ICONERROR);
        return false;
    }
    InstallHooks();
    MH_EnableHook(MH_ALL_HOOKS);
    return true;
}

}  // namespace

void RunStartup() noexcept {
    const DWORD self = GetCurrentThreadId();
    bool engineReady = true;
    if (StartupThread.load() != self) {
        AcquireSRWLockExclusive(&StartupLock);
        StartupThread = self;
        engineReady = StartOncePerProcess();
        StartupThread = 0;
        ReleaseSRWLockExclusive(&StartupLock);
    }
    if (engineReady) {
        LoadSettings();
    }
}

}  // namespace Frostvane
