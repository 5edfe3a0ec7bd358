#include "tracking/window_hooks.h"

#include <commctrl.h>

#include <string_view>

#include "backdrop/backdrop.h"
#include "hook/hook_table.h"
#include "host/module_state.h"
#include "tracking/thread_registry.h"

namespace {

constexpr int ClassNameCapacity = 260;

// A window's class name; empty when it cannot be read.
class ClassName {
public:
    explicit ClassName(HWND window) noexcept {
        length_ = window ? GetClassNameW(window, text_, ClassNameCapacity) : 0;
        if (length_ < 0) {
            length_ = 0;
        }
    }
    std::wstring_view View() const noexcept { return {text_, static_cast<size_t>(length_)}; }
    bool Is(std::wstring_view name) const noexcept { return View() == name; }

private:
    wchar_t text_[ClassNameCapacity];
    int length_;
};

// "edit" in any mix of letter case; only the ASCII letters fold.
bool IsEditClass(std::wstring_view name) noexcept {
    constexpr std::wstring_view edit = L"edit";
    if (name.size() != edit.size()) {
        return false;
    }
    for (size_t i = 0; i < edit.size(); ++i) {
        wchar_t c = name[i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        if (c != edit[i]) {
            return false;
        }
    }
    return true;
}

void MakeLayered(HWND window) noexcept {
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
}

// The folder view: a "DirectUIHWND" in a "SHELLDLL_DefView" that sits directly in a
// "ShellTabWindowClass" window, whose parent is the frame.
void TrackFolderView(HWND view, HWND parent) noexcept {
    if (!ClassName(parent).Is(L"SHELLDLL_DefView")) {
        return;
    }
    const HWND tab = GetParent(parent);
    if (!ClassName(tab).Is(L"ShellTabWindowClass")) {
        return;
    }
    const HWND frame = GetParent(tab);
    ApplyBackdrop(frame);
    if (BuildNumber.load(std::memory_order_relaxed) >= 22500) {
        SetWindowSubclass(frame, FrameSubclassProc, 0, 0);
    }
    if (FolderWindowRecord* record = FolderWindowMap.FindOrCreate(GetCurrentThreadId())) {
        *record = FolderWindowRecord{};
        record->viewWindow = view;
        record->frameWindow = frame;
    }
}

// The navigation tree: a "SysTreeView32" whose parent's fourth ancestor is the
// "ShellTabWindowClass" window.
void TrackTree(HWND tree, HWND parent) noexcept {
    HWND ancestor = parent;
    for (int level = 0; level < 4 && ancestor; ++level) {
        ancestor = GetParent(ancestor);
    }
    if (!ancestor || !ClassName(ancestor).Is(L"ShellTabWindowClass")) {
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
    const HWND window = Unhooked(HookCreateWindowExW, ::CreateWindowExW)(
        exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
    if (!window) {
        return window;
    }
    // The caller may read the creation's last error; nothing below may change it.
    const DWORD lastError = GetLastError();
    const ClassName name(window);
    if (IsEditClass(name.View()) && !IsExcludedThread()) {
        MakeLayered(window);
    }
    if (name.Is(L"DirectUIHWND")) {
        TrackFolderView(window, parent);
    } else if (name.Is(L"SysTreeView32")) {
        TrackTree(window, parent);
    }
    SetLastError(lastError);
    return window;
}

BOOL WINAPI MyDestroyWindow(HWND window) noexcept {
    // A null handle is never the view, also when a tree-only record has no view yet.
    const DWORD threadId = GetCurrentThreadId();
    const FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    if (record && window && record->viewWindow == window) {
        FolderWindowMap.Erase(threadId);
    }
    return Unhooked(HookDestroyWindow, ::DestroyWindow)(window);
}

}  // namespace Hook
