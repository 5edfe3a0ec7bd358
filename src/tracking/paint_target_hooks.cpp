#include "tracking/paint_target_hooks.h"

#include <cwchar>

#include "hook/hook_table.h"
#include "host/module_state.h"
#include "tracking/thread_registry.h"

namespace {

// A null handle never names the view or the tree, also in a record made for a tree alone.
bool IsViewOrTree(const FolderWindowRecord& record, HWND window) noexcept {
    return window && (window == record.viewWindow || window == record.treeWindow);
}

bool IsRibbonWindow(HWND window) noexcept {
    wchar_t name[260];
    return GetClassNameW(window, name, ARRAYSIZE(name)) > 0 && wcscmp(name, L"NetUIHWND") == 0;
}

}  // namespace

namespace Hook {

HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept {
    const HDC dc = Unhooked(HookBeginPaint, ::BeginPaint)(window, paint);
    FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (record && IsViewOrTree(*record, window)) {
        record->paintDc = dc;
        record->paintingTree = window != record->viewWindow;
    }
    return dc;
}

BOOL WINAPI MyEndPaint(HWND window, const PAINTSTRUCT* paint) noexcept {
    const DWORD threadId = GetCurrentThreadId();
    FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    if (record && IsViewOrTree(*record, window)) {
        record->paintDc = nullptr;
        record->paintingTree = false;
    }
    if (RibbonPaintMap.Find(threadId)) {
        RibbonPaintMap.Erase(threadId);
    }
    return Unhooked(HookEndPaint, ::EndPaint)(window, paint);
}

HDC WINAPI MyCreateCompatibleDC(HDC dc) noexcept {
    const HDC memoryDc = Unhooked(HookCreateCompatibleDC, ::CreateCompatibleDC)(dc);
    const DWORD threadId = GetCurrentThreadId();
    FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    // A null dc asks for a screen-compatible DC; it never continues a paint, since a null
    // paintDc means that none is in progress.
    if (record && dc && record->paintDc == dc) {
        record->paintDc = memoryDc;
        return memoryDc;
    }
    if (BuildNumber.load(std::memory_order_relaxed) < 22000) {
        const DWORD lastError = GetLastError();
        const HWND window = WindowFromDC(dc);
        if (window && IsRibbonWindow(window)) {
            if (RibbonPaintRecord* ribbon = RibbonPaintMap.FindOrCreate(threadId)) {
                ribbon->ribbonWindow = window;
                ribbon->ribbonDc = memoryDc;
            }
        }
        SetLastError(lastError);
    }
    return memoryDc;
}

}  // namespace Hook
