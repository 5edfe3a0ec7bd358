/*
 * Hooks four user32 and dwmapi exports so that the process's backdrop calls pass through functions
 * here, which write a log line and then hand the call on unchanged. Three of them also note per
 * window what the call turned on or off, and BackdropShown answers from those notes, not from what
 * the system drew. Names and notes sit in two maps, each under its own lock, as calls may come
 * from different threads. InstallBackdropLog has to run before the calls of interest, and a window
 * logs as -1 until NameLoggedWindow gives it an index.
 */
#include "backdrop_log.h"

#include <dwmapi.h>

#include <map>
#include <mutex>

#include "export_hook.h"
#include "log.h"
#include "srw_mutex.h"

namespace {

// The argument of user32's SetWindowCompositionAttribute on 64-bit Windows.
struct CompositionData {
    DWORD attribute;
    void* data;
    DWORD dataSize;
};
struct Accent {
    DWORD state;
    DWORD flags;
    DWORD gradientColor;
    DWORD animationId;
};

using CompositionFn = BOOL(WINAPI*)(HWND, CompositionData*);
using SetAttributeFn = decltype(&DwmSetWindowAttribute);
using ExtendFn = decltype(&DwmExtendFrameIntoClientArea);
using BlurFn = decltype(&DwmEnableBlurBehindWindow);

// Filled in by HookExport. The functions below call on through these, because calling the hooked
// export by name would lead back into themselves.
CompositionFn originalComposition = nullptr;
SetAttributeFn originalSetAttribute = nullptr;
ExtendFn originalExtend = nullptr;
BlurFn originalBlur = nullptr;

SrwMutex namesLock;
std::map<HWND, int> windowNames;

// What the calls so far have left set on each window.
struct Shown {
    bool extended = false;
    bool accent = false;
    bool mica = false;
    bool systemBackdrop = false;
};
SrwMutex shownLock;
std::map<HWND, Shown> shownByWindow;

// Runs `change` with the lock held, on an entry that starts all false at a window's first note.
// `change` must not call NoteShown or BackdropShown, which take the same lock.
template <typename Change>
void NoteShown(HWND window, Change change) {
    std::lock_guard<SrwMutex> hold(shownLock);
    change(shownByWindow[window]);
}

int NameOf(HWND window) {
    std::lock_guard<SrwMutex> hold(namesLock);
    // Looked up with find, as operator[] would add unknown windows with index 0, which could pass
    // for a real one.
    auto found = windowNames.find(window);
    return found == windowNames.end() ? -1 : found->second;
}

BOOL WINAPI LogComposition(HWND window, CompositionData* data) {
    // The size is checked before the accent's fields are read, so a shorter buffer is logged by
    // attribute number only.
    if (data && data->attribute == 19 && data->data && data->dataSize >= sizeof(Accent)) {
        const auto* accent = static_cast<const Accent*>(data->data);
        LogLine(L"backdrop window=%d accent state=%lu flags=%lu color=0x%08lx animation=%lu",
                NameOf(window), accent->state, accent->flags, accent->gradientColor,
                accent->animationId);
        NoteShown(window, [&](Shown& s) { s.accent = accent->state != 0; });
    } else {
        LogLine(L"backdrop window=%d composition attribute=%lu", NameOf(window),
                data ? data->attribute : 0UL);
    }
    return originalComposition(window, data);
}

HRESULT WINAPI LogSetAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    // A null value or one under four bytes counts as 0, and so clears the flag below: attribute
    // 1029 with value 1 sets mica, with 0 unsets it.
    const DWORD shown = (value && size >= 4) ? *static_cast<const DWORD*>(value) : 0;
    LogLine(L"backdrop window=%d attribute=%lu value=0x%08lx size=%lu", NameOf(window), attribute,
            shown, size);
    if (attribute == 1029 || attribute == 38) {
        NoteShown(window,
                  [&](Shown& s) { (attribute == 38 ? s.systemBackdrop : s.mica) = shown != 0; });
    }
    return originalSetAttribute(window, attribute, value, size);
}

HRESULT WINAPI LogExtend(HWND window, const MARGINS* margins) {
    if (margins) {
        LogLine(L"backdrop window=%d extend left=%d right=%d top=%d bottom=%d", NameOf(window),
                margins->cxLeftWidth, margins->cxRightWidth, margins->cyTopHeight,
                margins->cyBottomHeight);
        NoteShown(window, [&](Shown& s) {
            // One nonzero margin is enough, negative ones included, so -1 on all sides counts as
            // extended; four zeros take it back.
            s.extended = margins->cxLeftWidth || margins->cxRightWidth || margins->cyTopHeight ||
                         margins->cyBottomHeight;
        });
    }
    return originalExtend(window, margins);
}

HRESULT WINAPI LogBlur(HWND window, const DWM_BLURBEHIND* blur) {
    if (blur) {
        LogLine(L"backdrop window=%d blurbehind flags=%lu enable=%d", NameOf(window), blur->dwFlags,
                blur->fEnable ? 1 : 0);
    }
    return originalBlur(window, blur);
}

}  // namespace

bool InstallBackdropLog() {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    if (!user32 || !dwmapi) {
        return false;
    }
    const MH_STATUS status = MH_Initialize();
    // Another user of MinHook in the process may have initialised it first, which is no failure.
    if (status != MH_OK && status != MH_ERROR_ALREADY_INITIALIZED) {
        return false;
    }
    // Stops at the first export that can't be hooked.
    return HookExport(user32, "SetWindowCompositionAttribute", &LogComposition,
                      &originalComposition) &&
           HookExport(dwmapi, "DwmSetWindowAttribute", &LogSetAttribute, &originalSetAttribute) &&
           HookExport(dwmapi, "DwmExtendFrameIntoClientArea", &LogExtend, &originalExtend) &&
           HookExport(dwmapi, "DwmEnableBlurBehindWindow", &LogBlur, &originalBlur);
}

void NameLoggedWindow(HWND frame, int index) {
    std::lock_guard<SrwMutex> hold(namesLock);
    windowNames[frame] = index;
}

int LoggedWindowIndex(HWND frame) {
    return NameOf(frame);
}

// Windows can reuse a handle's value, so a stale entry would pass its index and flags to a later
// window. The first lock is released before the second is taken, so the two are never held
// together.
void ForgetLoggedWindow(HWND frame) {
    {
        std::lock_guard<SrwMutex> hold(namesLock);
        windowNames.erase(frame);
    }
    std::lock_guard<SrwMutex> hold(shownLock);
    shownByWindow.erase(frame);
}

bool BackdropShown(HWND frame) {
    std::lock_guard<SrwMutex> hold(shownLock);
    const auto found = shownByWindow.find(frame);
    return found != shownByWindow.end() && found->second.extended &&
           (found->second.accent || found->second.mica || found->second.systemBackdrop);
}
