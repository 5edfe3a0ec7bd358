// The start-up sequence that each creation of the browser helper object runs: GDI+, then
// once per process the build number and the hooks, then the settings.
#include "host/startup.h"

#include "hook/hook_table.h"
#include "hook_engine.h"
#include "host/module_state.h"
#include "host/startup_guard.h"
#include "platform/build.h"
#include "settings/log.h"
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

// Set when the first creation left the hooks out on purpose (switched off, or the crash-loop
// guard): later creations then leave the settings and the border width alone as well.
std::atomic<bool> HooksHeldBack{false};

// Whether this process may install hooks, from the settings and the crash-loop guard.
bool HooksWanted() noexcept {
    ReadSettings();
    if (!Settings.enabled) {
        Log::Line(L"start-up: enabled=false, nothing hooked in this process");
        return false;
    }
    return StartupGuardAllows(Settings.guard);
}

// Starts GDI+ if needed and runs the once-per-process steps; false when the hook engine
// could not be initialised.
bool StartOncePerProcess() noexcept {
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
    Log::Line(L"start-up: Frostvane %hs, Windows build %d", FROSTVANE_VERSION, WindowsBuild());
    if (!HooksWanted()) {
        HooksHeldBack = true;
        return false;
    }
    const MH_STATUS initialized = MH_Initialize();
    Log::Line(L"start-up: MH_Initialize=%d", static_cast<int>(initialized));
    if (initialized != MH_OK) {
        // Nothing is installed in this process and nothing retries; the creating thread,
        // Explorer's own, goes on.
        MessageBoxW(nullptr,
                    L"Failed to initialize disassembly!\nSuspected duplicate load extension",
                    L"Frostvane Error", MB_ICONERROR);
        return false;
    }
    InstallHooks();
    int created = 0;
    for (int row = 0; row < HookCount; ++row) {
        if (HookTable[row].created) {
            ++created;
        } else {
            Log::Line(L"start-up: hook row %d refused", row);
        }
    }
    const MH_STATUS enabled = MH_EnableHook(MH_ALL_HOOKS);
    Log::Line(L"start-up: %d of %d hooks created, MH_EnableHook=%d", created,
              static_cast<int>(HookCount), static_cast<int>(enabled));
    StartupGuardArmClear();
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
    if (engineReady && !HooksHeldBack) {
        LoadSettings();
    }
}

}  // namespace Frostvane
