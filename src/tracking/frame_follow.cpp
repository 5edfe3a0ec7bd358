// A folder window's frame going over between restyled and left alone as the settings and
// the desktop's state change, and taking the backdrop of the moment.
#include "tracking/frame_follow.h"

#include <commctrl.h>

#include "backdrop/backdrop.h"
#include "platform/build.h"
#include "platform/settings_message.h"
#include "platform/text.h"
#include "platform/window_class.h"
#include "settings/desktop_state.h"
#include "settings/settings.h"
#include "tracking/frame_table.h"
#include "tracking/layered_edits.h"
#include "tracking/thread_registry.h"
#include "tracking/view_events.h"

#include <cwchar>
#include <vector>

namespace Frostvane {

namespace {

UINT SettingsChangedMessage() noexcept {
    static const UINT message = RegisterWindowMessageW(SettingsChangedMessageName);
    return message;
}

// Posted to a frame whose change came during a paint of its thread: it is made after it.
UINT FollowLaterMessage() noexcept {
    static const UINT message = RegisterWindowMessageW(L"Frostvane.FrameFollowsLater");
    return message;
}

bool IsOfFrame(const FolderView& view, HWND frame) noexcept {
    return view.Frame() == frame || (view.Tab() && GetParent(view.Tab()) == frame);
}

// Marks the frame's views of the calling thread and names their view and tree windows.
void MarkViews(HWND frame, bool restyled, std::vector<HWND>* views,
               std::vector<HWND>* trees) noexcept {
    FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (!record) {
        return;
    }
    for (FolderView& view : record->views) {
        if (!IsOfFrame(view, frame)) {
            continue;
        }
        view.SetRestyled(restyled);
        try {
            if (views && view.View()) {
                views->push_back(view.View());
            }
            if (trees && view.Tree()) {
                trees->push_back(view.Tree());
            }
        } catch (...) {
            // Without memory the windows are still repainted whole below.
        }
    }
}

BOOL CALLBACK LayerEdit(HWND window, LPARAM /*unused*/) noexcept {
    if (EqualsIgnoringAsciiCase(WindowClassName(window).View(), L"edit") &&
        !IsExcludedWindow(window)) {
        MakeLayered(window);
    }
    return TRUE;
}

// The whole window once: frame, tabs, view and tree, with the non-client area worked out
// again for the frame's subclass present or gone.
void Repaint(HWND frame) noexcept {
    SetWindowPos(frame, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void Restyle(HWND frame) noexcept {
    ApplyBackdrop(frame, CurrentBackdrop());
    if (WindowsBuild() >= ExtendedFrameBuild) {
        SetWindowSubclass(frame, FrameSubclassProc, 0, 0);
    }
    // Each view's next fill makes it read its colours again, as at its first.
    MarkViews(frame, true, nullptr, nullptr);
    EnumChildWindows(frame, LayerEdit, 0);
    Repaint(frame);
}

void LeaveAlone(HWND frame) noexcept {
    std::vector<HWND> views;
    std::vector<HWND> trees;
    MarkViews(frame, false, &views, &trees);
    RemoveWindowSubclass(frame, FrameSubclassProc, 0);
    RemoveBackdrop(frame);
    for (HWND tree : trees) {
        // The black the fills gave it goes back to the system's colour.
        if (IsWindow(tree) && SendMessageW(tree, TVM_GETBKCOLOR, 0, 0) == 0) {
            SendMessageW(tree, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
        }
    }
    // Views read their colours again, now answered as the theme gives them.
    for (HWND view : views) {
        if (IsWindow(view)) {
            SendMessageW(view, WM_THEMECHANGED, 0, 0);
        }
    }
    Repaint(frame);
}

// Brings the frame to what folder windows are now; with `reapply`, a restyled frame takes
// its backdrop again even when nothing of the settings changed.
void Follow(HWND frame, bool reapply) noexcept {
    FrameState state;
    if (!FindFrame(frame, &state)) {
        return;
    }
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (record && record->painting) {
        // Never half a window in each state: the change waits for the paint to end.
        PostMessageW(frame, FollowLaterMessage(), reapply ? 1 : 0, 0);
        return;
    }
    const bool was = state.restyled;
    const bool now = FolderWindowsAreRestyled();
    const uint32_t generation = Settings.generation.load();
    // Stored first: a change that arrives while the frame goes over finds it gone over.
    StoreFrame(frame, {generation, now});
    if (now != was) {
        if (now) {
            Restyle(frame);
        } else {
            LeaveAlone(frame);
        }
    } else if (now && (reapply || generation != state.generation)) {
        ApplyBackdrop(frame, CurrentBackdrop());
    }
}

bool IsImmersiveColorSet(LPARAM lParam) noexcept {
    return lParam &&
           wcsncmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet", 18) == 0;
}

}  // namespace

void FollowSettings(HWND frame) noexcept {
    FrameState state;
    if (FindFrame(frame, &state)) {
        // A new view of a known frame: the backdrop again, as for the first. The subclass is
        // put back should anything have taken it off.
        SetWindowSubclass(frame, SettingsSubclassProc, 0, 0);
        Follow(frame, state.restyled == FolderWindowsAreRestyled());
        return;
    }
    // A change the system sent to the frame before this (since the browser helper object read
    // the state, while Explorer built the window) reached no watcher: the state is read again
    // here, where the frame becomes known; battery saver's report too, from the power status.
    ReadDesktopState(PowerReading::AskNow);
    const bool restyled = FolderWindowsAreRestyled();
    if (restyled) {
        ApplyBackdrop(frame, CurrentBackdrop());
        if (WindowsBuild() >= ExtendedFrameBuild) {
            SetWindowSubclass(frame, FrameSubclassProc, 0, 0);
        }
    }
    if (AddFrame(frame, {Settings.generation.load(), restyled})) {
        SetWindowSubclass(frame, SettingsSubclassProc, 0, 0);
    }
}

bool FrameIsRestyled(HWND frame) noexcept {
    FrameState state;
    if (frame && FindFrame(frame, &state)) {
        return state.restyled;
    }
    return FolderWindowsAreRestyled();
}

LRESULT CALLBACK SettingsSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR subclassId, DWORD_PTR /*refData*/) noexcept {
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, SettingsSubclassProc, subclassId);
        RemoveFrame(window);
        ForgetBackdrop(window);
        FrameAtRest();
        return DefSubclassProc(window, message, wParam, lParam);
    }
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    switch (message) {
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                ReloadSettingsIfChanged();
                Follow(window, false);
                FrameAtRest();
            }
            break;
        case WM_SETTINGCHANGE:
            if (IsImmersiveColorSet(lParam)) {
                // App mode or transparency effects: the tint of the mode, whatever changed.
                ReadAppMode();
                ReadDesktopState();
                Follow(window, true);
            } else if (wParam == SPI_SETHIGHCONTRAST) {
                ReadDesktopState();
                Follow(window, false);
            }
            break;
        case WM_POWERBROADCAST:
            if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
                const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
                if (NotePowerSetting(setting->PowerSetting, setting->Data, setting->DataLength)) {
                    Follow(window, false);
                }
            }
            break;
        case WM_WTSSESSION_CHANGE:
            ReadDesktopState();
            Follow(window, false);
            break;
        case WM_DWMCOMPOSITIONCHANGED:
        case WM_THEMECHANGED:
        case WM_DPICHANGED:
            // Backdrop and margins again, at the frame's present DPI and size.
            ReadDesktopState();
            Follow(window, true);
            break;
        default:
            if (message == SettingsChangedMessage() && message != 0) {
                // The settings program wrote config.ini: read as at an activation.
                ReloadSettingsIfChanged();
                Follow(window, false);
            } else if (message == FollowLaterMessage() && message != 0) {
                Follow(window, wParam != 0);
            }
            break;
    }
    return result;
}

}  // namespace Frostvane
