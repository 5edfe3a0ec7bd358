// The frames known to the process, their state and their notification registrations.
#include "tracking/frame_table.h"

#include <wtsapi32.h>

#include "platform/log.h"
#include "platform/scoped.h"
#include "settings/desktop_state.h"

#include <atomic>
#include <vector>

namespace Frostvane {

namespace {

// One known frame and what Release needs to undo its registrations. An entry starts with neither;
// AddFrame fills them in under a second lock.
struct Frame {
    HWND window;
    FrameState state;
    HPOWERNOTIFY power;  // null when the registration failed
    bool session;        // registered for session changes
};

// Guards Frames. A pointer from Find holds only while the lock is held, since a push_back or erase
// can move the entries.
SRWLOCK FrameLock = SRWLOCK_INIT;
std::vector<Frame> Frames;

std::atomic<bool> PowerFailureLogged{false};
std::atomic<bool> SessionFailureLogged{false};

void LogOnce(std::atomic<bool>& logged, const wchar_t* what, DWORD error) noexcept {
    // exchange returns the earlier value, so of several threads failing at once just the first
    // logs.
    if (!logged.exchange(true)) {
        Log::Line(L"%ls: registration failed (error %lu); that change is not followed", what,
                  error);
    }
}

void Release(const Frame& frame) noexcept {
    if (frame.power) {
        UnregisterPowerSettingNotification(frame.power);
    }
    if (frame.session) {
        WTSUnRegisterSessionNotification(frame.window);
    }
}

// Under FrameLock.
Frame* Find(HWND window) noexcept {
    for (Frame& frame : Frames) {
        if (frame.window == window) {
            return &frame;
        }
    }
    return nullptr;
}

}  // namespace

bool AddFrame(HWND window, const FrameState& state) noexcept {
    {
        const ExclusiveLock lock(FrameLock);
        // A known window keeps its stored state and is not registered twice.
        if (Find(window)) {
            return false;
        }
        try {
            Frames.push_back({window, state, nullptr, false});
        } catch (...) {
            return false;
        }
    }
    // Registered outside the lock: a notification sent at once finds the frame known.
    const HPOWERNOTIFY power =
        RegisterPowerSettingNotification(window, &PowerSavingStatus, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!power) {
        LogOnce(PowerFailureLogged, L"battery saver notifications", GetLastError());
    }
    const bool session = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
    if (!session) {
        LogOnce(SessionFailureLogged, L"session notifications", GetLastError());
    }
    const ExclusiveLock lock(FrameLock);
    // Looked up again because the vector may have changed while the lock was free.
    if (Frame* frame = Find(window)) {
        frame->power = power;
        frame->session = session;
    }
    // True even when a registration failed: the frame is known, and FollowSettings subclasses it
    // on this answer.
    return true;
}

bool FindFrame(HWND window, FrameState* state) noexcept {
    const ExclusiveLock lock(FrameLock);
    const Frame* frame = Find(window);
    // For an unknown window `state` is left untouched; a null `state` just asks whether the frame
    // is known.
    if (frame && state) {
        *state = frame->state;
    }
    return frame != nullptr;
}

void StoreFrame(HWND window, const FrameState& state) noexcept {
    const ExclusiveLock lock(FrameLock);
    // An unknown window is ignored, so a late store cannot bring back a removed frame.
    if (Frame* frame = Find(window)) {
        frame->state = state;
    }
}

void RemoveFrame(HWND window) noexcept {
    // Copied out under the lock and released after it, as an SRW lock cannot be taken again by the
    // thread that holds it. A null window afterwards means nothing was found.
    Frame found{};
    {
        const ExclusiveLock lock(FrameLock);
        for (auto frame = Frames.begin(); frame != Frames.end(); ++frame) {
            if (frame->window == window) {
                found = *frame;
                Frames.erase(frame);
                break;
            }
        }
    }
    if (found.window) {
        Release(found);
    }
}

void ReleaseAllFrames() noexcept {
    std::vector<Frame> all;
    {
        const ExclusiveLock lock(FrameLock);
        // The swap empties the table in one step, so a later RemoveFrame finds nothing and no
        // registration is released twice.
        all.swap(Frames);
    }
    for (const Frame& frame : all) {
        Release(frame);
    }
}

}  // namespace Frostvane
