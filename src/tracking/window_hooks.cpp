// The detours that recognise folder windows as Explorer creates and destroys them.
#include <windows.h>
#include <commctrl.h>

#include <iterator>

#include "hook/hook_table.h"
#include "platform/build.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "platform/window_class.h"
#include "settings/settings.h"
#include "tracking/detours.h"
#include "tracking/frame_follow.h"
#include "tracking/layered_edits.h"
#include "tracking/thread_registry.h"
#include "tracking/view_events.h"

namespace Frostvane {

namespace {

// Ends the entries of the calling thread whose view or tab is `window`, and the thread's
// record with its last entry.
void ForgetViewsOf(HWND window, bool withDescendants) noexcept {
    const DWORD threadId = GetCurrentThreadId();
    FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    if (!record || !window) {
        return;
    }
    for (auto view = record->views.begin(); view != record->views.end();) {
        const auto next = std::next(view);
        const bool ends = view->View() == window || view->Tab() == window ||
                          (withDescendants && ((view->View() && IsChild(window, view->View())) ||
                                               (view->Tab() && IsChild(window, view->Tab()))));
        if (ends) {
            record->Remove(&*view);
        }
        view = next;
    }
    if (record->views.empty()) {
        FolderWindowMap.Erase(threadId);
        // What is kept for the thread's folder views goes with the last of them.
        LastViewGone();
    }
}

// A frame's tabs are siblings of which only the one shown has WS_VISIBLE.
bool IsShown(HWND tab) noexcept {
    return (GetWindowLongW(tab, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Notes which tabs are shown as the frame shows and hides them, so that the detours that
// ask need not read a window (under Wine each read takes a lock of the whole process).
void NoteTabShown(HWND tab, bool shown) noexcept {
    if (FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId())) {
        if (FolderView* entry = record->TabView(tab)) {
            entry->NoteTabShown(shown);
        }
    }
}

// On a view and on a tab: the entry ends with the window however the window is destroyed,
// also as a child of a destroyed frame, which never passes through DestroyWindow's export;
// and a tab's showing and hiding is noted.
LRESULT CALLBACK ViewLifetimeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR id, DWORD_PTR /*refData*/) noexcept {
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ViewLifetimeProc, id);
        ForgetViewsOf(window, false);
    } else if (message == WM_SHOWWINDOW && lParam == 0) {
        // Sent by ShowWindow before the style changes, also under a hidden frame, where no
        // position change follows.
        NoteTabShown(window, wParam != 0);
    } else if (message == WM_WINDOWPOSCHANGED || message == WM_STYLECHANGED) {
        NoteTabShown(window, IsShown(window));
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

void WatchLifetime(HWND window) noexcept {
    SetWindowSubclass(window, ViewLifetimeProc, 0, 0);
}

// The folder view: a "DirectUIHWND" in a "SHELLDLL_DefView" that sits directly in a
// "ShellTabWindowClass" window, whose parent is the frame. A view in a tab that has one
// already takes its place (the tab navigated); a view in a tab known by its tree alone joins
// that tree. Views of frames left alone are recorded too: their frame may be restyled later.
void TrackFolderView(HWND view, HWND parent) noexcept {
    if (!WindowClassName(parent).Is(L"SHELLDLL_DefView")) {
        return;
    }
    const HWND tab = GetParent(parent);
    if (!WindowClassName(tab).Is(L"ShellTabWindowClass")) {
        return;
    }
    const HWND frame = GetParent(tab);
    FollowSettings(frame);
    FolderWindowRecord* record = FolderWindowMap.FindOrCreate(GetCurrentThreadId());
    if (!record) {
        return;
    }
    FolderView* entry = record->TabView(tab);
    if (entry && entry->View()) {
        if (record->painting == entry) {
            record->painting = nullptr;
        }
        *entry = FolderView{};
    } else if (!entry) {
        entry = record->Add();
    }
    if (!entry) {
        if (record->views.empty()) {
            FolderWindowMap.Erase(GetCurrentThreadId());
        }
        return;
    }
    entry->AttachView(tab, IsShown(tab), view, frame, FrameIsRestyled(frame));
    WatchLifetime(view);
    WatchLifetime(tab);
}

// The navigation tree: a "SysTreeView32" whose parent's fourth ancestor is the
// "ShellTabWindowClass" window; it belongs to that tab's entry.
void TrackTree(HWND tree, HWND parent) noexcept {
    HWND ancestor = parent;
    for (int level = 0; level < 4 && ancestor; ++level) {
        ancestor = GetParent(ancestor);
    }
    if (!ancestor || !WindowClassName(ancestor).Is(L"ShellTabWindowClass")) {
        return;
    }
    FolderWindowRecord* record = FolderWindowMap.FindOrCreate(GetCurrentThreadId());
    if (!record) {
        return;
    }
    FolderView* entry = record->TabView(ancestor);
    if (!entry && (entry = record->Add()) != nullptr) {
        entry->AttachTab(ancestor, IsShown(ancestor), FrameIsRestyled(GetParent(ancestor)));
        WatchLifetime(ancestor);
    }
    if (entry) {
        entry->AttachTree(tree);
    } else if (record->views.empty()) {
        FolderWindowMap.Erase(GetCurrentThreadId());
    }
}

}  // namespace

namespace Hook {

HWND WINAPI MyCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                              int x, int y, int width, int height, HWND parent, HMENU menu,
                              HINSTANCE instance, LPVOID param) noexcept {
    const HWND window = Unhooked<HookCreateWindowExW>()(
        exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
    if (!window) {
        return window;
    }
    // The caller may read the creation's last error; nothing below may change it.
    const KeepLastError creationError;
    const WindowClassName name(window);
    if (EqualsIgnoringAsciiCase(name.View(), L"edit") && !IsExcludedWindow(window)) {
        MakeLayered(window);
    }
    if (name.Is(L"DirectUIHWND")) {
        TrackFolderView(window, parent);
    } else if (name.Is(L"SysTreeView32")) {
        TrackTree(window, parent);
    }
    return window;
}

BOOL WINAPI MyDestroyWindow(HWND window) noexcept {
    // The entries of the views going with the window end before any of them is destroyed.
    // A null handle is never a view, also when a tree-only entry has no view yet.
    if (window && FolderWindowMap.Find(GetCurrentThreadId())) {
        const KeepLastError lastError;
        ForgetViewsOf(window, true);
    }
    return Unhooked<HookDestroyWindow>()(window);
}

}  // namespace Hook

}  // namespace Frostvane
