// The detours that follow which DC carries the painting of a folder view or tree.
#include "hook/hook_table.h"
#include "platform/build.h"
#include "platform/scoped.h"
#include "platform/window_class.h"
#include "settings/settings.h"
#include "tracking/detours.h"
#include "tracking/thread_registry.h"

namespace Frostvane {

namespace {

bool IsRibbonWindow(HWND window) noexcept {
    return WindowClassName(window).Is(L"NetUIHWND");
}

}  // namespace

namespace Hook {

HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept {
    const HDC dc = Unhooked<HookBeginPaint>()(window, paint);
    // A null handle never names a view or a tree, also in an entry made for a tree alone.
    FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (record) {
        if (FolderView* view = record->ViewOf(window)) {
            record->BeginPaint(*view, dc, window != view->View());
        }
    }
    return dc;
}

BOOL WINAPI MyEndPaint(HWND window, const PAINTSTRUCT* paint) noexcept {
    const DWORD threadId = GetCurrentThreadId();
    // The end of any view's or tree's paint ends the thread's paint, a nested one included.
    FolderWindowRecord* record = FolderWindowMap.Find(threadId);
    if (record && record->ViewOf(window)) {
        record->EndPaint();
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
    // A null dc asks for a screen-compatible DC; it never continues a paint.
    if (record && dc && record->painting && record->painting->PaintDc() == dc) {
        record->MovePaint(memoryDc);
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
