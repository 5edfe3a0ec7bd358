// The crash-loop guard's decisions, from the count of unclean ends and the notes of earlier
// processes.
#include "host/startup_guard.h"

#include "host/start_notes.h"
#include "platform/log.h"
#include "platform/scoped.h"

#include <atomic>

namespace Frostvane {

namespace {

// This process set the note and has not cleared it yet.
std::atomic<bool> NoteSet{false};
// The timer that clears the note, while it is set; ClearFired once its callback has run.
std::atomic<HANDLE> ClearTimer{nullptr};
std::atomic<bool> ClearFired{false};

// Deletes the clear's timer if it is still set. Never with a completion event: this runs in
// the timer's own callback, where waiting for it would never return, and at unload, under
// the loader lock. The module is pinned from the start-up that arms the timer on, so no
// callback outlives the code.
void DeleteClearTimer() noexcept {
    if (HANDLE timer = ClearTimer.exchange(nullptr)) {
        DeleteTimerQueueTimer(nullptr, timer, nullptr);
    }
}

DWORD ReadDword(HKEY key, const wchar_t* name) noexcept {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return 0;
    }
    return value;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value) noexcept {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

UniqueKey OpenGuardKey() noexcept {
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FrostvaneKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
        return UniqueKey{};
    }
    return key;
}

// The parameter is the delay in milliseconds.
VOID CALLBACK ClearAfterDelay(PVOID delayMs, BOOLEAN) noexcept {
    // The first of the timer and a clean end clears the note.
    if (NoteSet.exchange(false)) {
        ClearOwnStartNote();
        Log::Line(L"guard cleared after %u s with hooks",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(delayMs) / 1000));
    }
    ClearFired = true;
    DeleteClearTimer();
}

}  // namespace

bool StartupGuardAllows(bool guardOn) noexcept {
    const UniqueKey key = OpenGuardKey();
    if (!key) {
        // Nothing can be noted, so nothing would ever hold back a crashing start: allow, as
        // without the guard.
        Log::Line(L"guard key cannot be opened: hooks allowed");
        return true;
    }
    DWORD unclean = ReadDword(key.get(), UncleanStartsValue);
    // An earlier version's note counts as one ended process, as it did then.
    DWORD ended = ReadDword(key.get(), StartupPendingValue) != 0 &&
                  RegDeleteValueW(key.get(), StartupPendingValue) == ERROR_SUCCESS;
    ended += TakeEndedStartNotes();
    for (; ended > 0 && unclean < UncleanStartsLimit; --ended) {
        ++unclean;
    }
    bool allowed = true;
    if (!guardOn) {
        unclean = 0;
        Log::Line(L"guard off by setting: hooks allowed");
    } else if (unclean >= UncleanStartsLimit) {
        allowed = false;
        Log::Line(
            L"guard holds hooks back: %u unclean ends in a row with hooks being installed; "
            L"register Frostvane again or set guard=false to retry",
            unclean);
    } else {
        Log::Line(L"guard allows hooks: unclean ends in a row=%u", unclean);
    }
    WriteDword(key.get(), UncleanStartsValue, unclean);
    // Nothing of ours runs in a process held back, so its end says nothing: it notes nothing.
    if (allowed) {
        if (WriteOwnStartNote()) {
            NoteSet = true;
        } else {
            Log::Line(L"guard note cannot be written: this start is not counted if it fails");
        }
    }
    return allowed;
}

void StartupGuardArmClear(DWORD delayMs) noexcept {
    if (!NoteSet.load() || ClearTimer.load()) {
        return;
    }
    HANDLE timer = nullptr;
    ClearFired = false;
    if (!CreateTimerQueueTimer(&timer, nullptr, ClearAfterDelay,
                               reinterpret_cast<PVOID>(static_cast<uintptr_t>(delayMs)), delayMs, 0,
                               WT_EXECUTEONLYONCE)) {
        return;
    }
    ClearTimer = timer;
    // A callback that ran before the handle was kept found nothing to delete.
    if (ClearFired) {
        DeleteClearTimer();
    }
}

void StartupGuardStop() noexcept {
    DeleteClearTimer();
}

void StartupGuardCleanEnd() noexcept {
    if (NoteSet.exchange(false)) {
        ClearOwnStartNoteUnderLoaderLock();
    }
}

void ClearStartupGuard() noexcept {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, FrostvaneKey, 0, KEY_SET_VALUE, key.put()) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(key.get(), StartupPendingValue);
        RegDeleteValueW(key.get(), UncleanStartsValue);
    }
    ClearAllStartNotes();
}

}  // namespace Frostvane
