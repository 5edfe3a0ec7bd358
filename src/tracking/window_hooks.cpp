// The detours that recognise folder windows as Explorer creates and destroys them.
#include <windows.h>
#include <commctrl.h>

#include "backdrop/backdrop.h"
#include "hook/detours.h"
#include "hook/hook_table.h"
#include "platform/build.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "platform/window_class.h"
#include "settings/settings.h"
#include "tracking/thread_registry.h"

namespace Frostvane {

namespace {

void MakeLayered(HWND window) noexcept {
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
}

// The folder view: a "DirectUIHWND" in a "SHELLDLL_DefView" that sits directly in a
// "ShellTabWindowClass" window, whose parent is the frame.
void TrackFolderView(HWND view, HWND parent) noexcept {
    if (!FolderWindowsAreRestyled() || !WindowClassName(parent).Is(L"SHELLDLL_DefView")) {
        return;
    }
    const HWND tab = GetParent(parent);
    if (!WindowClassName(tab).Is(L"ShellTabWindowClass")) {
        return;
    }
    const HWND frame = GetParent(tab);
    ApplyBackdrop(frame);
    if (WindowsBuild() >= ExtendedFrameBuild) {
        SetWindowSubclass(frame, FrameSubclassProc, 0, 0);
    }
    FollowSettings(frame);
    if (FolderWindowRecord* record = FolderWindowMap.FindOrCreate(GetCurrentThreadId())) {
        *record = FolderWindowRecord{};
        record->viewWindow = view;
        record->frameWindow = frame;
    }
}

// The navigation tree: a "SysTreeView32" whose parent's fourth ancestor is the
// "ShellTabWindowClass" window.
void TrackTree(HWND tree, HWND parent) noexcept {
    if (!FolderWindowsAreRestyled()) {
        return;
    }
    HWND ancestor = parent;
    for (int level = 0; level < 4 && ancestor; ++level) {
        ancestor = GetParent(ancestor);
    }
    if (!ancestor || !WindowClassName(ancestor).Is(L"ShellTabWindowClass")) {
        return;
    }
    if (FolderWindowRecord* record = FolderWindowMap.FindOrCreate(GetCurrentThreadId())) {
        record->treeWindow = tree;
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
    if (EqualsIgnoringAsciiCase(name.View(), L"edit") && !IsExcludedThread()) {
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
    // A null handle is never the view, also when a tree-only record has no view yet.
    const DWORD threadId = GetCurrentThreadId();
    const FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    if (record && window && record->viewWindow == window) {
        FolderWindowMap.Erase(threadId);
    }
    return Unhooked<HookDestroyWindow>()(window);
}

}  // namespace Hook

}  // namespace Frostvane
