// The start-up sequence that each creation of the browser helper object runs: GDI+, then
// once per process the build number (below Windows 10 nothing more) and the hooks, then
// the settings.
#include "host/startup.h"

#include "hook/hook_table.h"
#include "hook_engine.h"
#include "host/module_state.h"
#include "host/startup_guard.h"
#include "paint/menu_theme.h"
#include "paint/route_census.h"
#include "paint/text_services_caller.h"
#include "platform/build.h"
#include "platform/log.h"
#include "platform/scoped.h"
#include "settings/settings.h"
#include "tracking/view_events.h"

#include <objidl.h>
// objidl.h first: GDI+ needs IStream.
#include <gdiplus.h>

namespace Frostvane {

namespace {

// Serialises the once-per-process steps between two first creations on two threads. Every
// folder window's creation waits on it, so nothing modal runs while it is held.
SRWLOCK StartupLock = SRWLOCK_INIT;

// What the once-per-process steps leave the creation that ran them to report.
enum class StartOutcome {
    Ready,         // the engine runs; this creation did not install it
    Installed,     // this creation installed the hooks; refused rows are to be reported
    EngineFailed,  // the engine could not be initialised: nothing is hooked
    HeldBack,      // switched off, or the crash-loop guard: nothing is hooked, by choice
};

// Set when the first creation left the hooks out on purpose: later creations then leave the
// settings and the border width alone as well.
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

// Once start-up has begun, the process runs code of this module that COM's counts know
// nothing of: the hooks jump into it, GDI+ keeps its start. Pinned, the module stays mapped
// whatever a client releases or unlocks too often.
void PinModule() noexcept {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&RunStartup), &self);
}

// Starts GDI+ if needed and runs the once-per-process steps.
StartOutcome StartOncePerProcess() noexcept {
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
        return HooksHeldBack ? StartOutcome::HeldBack : StartOutcome::Ready;
    }
    StartupDone = true;
    ReadBuildNumber();
    Log::Line(L"start-up: Frostvane %hs, Windows build %d", FROSTVANE_VERSION, WindowsBuild());
    if (WindowsBuild() < Windows10Build) {
        Log::Line(
            L"start-up: Windows build %d is older than Windows 10 (build %d), nothing hooked "
            L"in this process",
            WindowsBuild(), Windows10Build);
        HooksHeldBack = true;
        return StartOutcome::HeldBack;
    }
    if (!HooksWanted()) {
        HooksHeldBack = true;
        return StartOutcome::HeldBack;
    }
    const MH_STATUS initialized = MH_Initialize();
    Log::Line(L"start-up: MH_Initialize=%d", static_cast<int>(initialized));
    if (initialized != MH_OK) {
        // Nothing is installed in this process and nothing retries.
        return StartOutcome::EngineFailed;
    }
    // A thread's kept "Menu" theme goes with its last folder view.
    OnLastViewGone(ReleaseThreadMenuTheme);
    // What the detours met is written when a frame is activated or ends.
    OnFrameAtRest(WriteRouteCensus);
    WatchUnloads();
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
    return StartOutcome::Installed;
}

}  // namespace

void RunStartup() noexcept {
    const StartOutcome outcome = [] {
        const ExclusiveLock lock(StartupLock);
        return StartOncePerProcess();
    }();
    // The boxes come after the lock: while one is up, other folder windows open.
    switch (outcome) {
        case StartOutcome::EngineFailed:
            // The creating thread, Explorer's own, goes on once the box is closed.
            MessageBoxW(nullptr,
                        L"Failed to initialize disassembly!\nSuspected duplicate load extension",
                        L"Frostvane Error", MB_ICONERROR);
            return;
        case StartOutcome::Installed:
            ReportRefusedHooks();
            break;
        case StartOutcome::Ready:
            break;
        case StartOutcome::HeldBack:
            return;
    }
    LoadSettings();
}

}  // namespace Frostvane
