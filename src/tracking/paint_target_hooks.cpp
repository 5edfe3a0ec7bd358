// The detours that follow which DC carries the painting of a folder view or tree.
#include "hook/detours.h"
#include "hook/hook_table.h"
#include "platform/build.h"
#include "platform/scoped.h"
#include "platform/window_class.h"
#include "settings/settings.h"
#include "tracking/thread_registry.h"

namespace Frostvane {

namespace {

// A null handle never names the view or the tree, also in a record made for a tree alone.
bool IsViewOrTree(const FolderWindowRecord& record, HWND window) noexcept {
    return window && (window == record.viewWindow || window == record.treeWindow);
}

bool IsRibbonWindow(HWND window) noexcept {
    return WindowClassName(window).Is(L"NetUIHWND");
}

}  // namespace

namespace Hook {

HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept {
    const HDC dc = Unhooked<HookBeginPaint>()(window, paint);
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
    return Unhooked<HookEndPaint>()(window, paint);
}

HDC WINAPI MyCreateCompatibleDC(HDC dc) noexcept {
    const HDC memoryDc = Unhooked<HookCreateCompatibleDC>()(dc);
    const DWORD threadId = GetCurrentThreadId();
    FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    // A null dc asks for a screen-compatible DC; it never continues a paint, since a null
    // paintDc means that none is in progress.
    if (record && dc && record->paintDc == dc) {
        record->paintDc = memoryDc;
        return memoryDc;
    }
    // A black ribbon needs the backdrop behind it: none while folder windows are left alone.
    if (WindowsBuild() < Windows11Build && FolderWindowsAreRestyled()) {
        const KeepLastError callerError;
        const HWND window = WindowFromDC(dc);
        if (window && IsRibbonWindow(window)) {
            if (RibbonPaintRecord* ribbon = RibbonPaintMap.FindOrCreate(threadId)) {
                ribbon->ribbonWindow = window;
                ribbon->ribbonDc = memoryDc;
            }
        }
    }
    return memoryDc;
}

}  // namespace Hook

}  // namespace Frostvane
