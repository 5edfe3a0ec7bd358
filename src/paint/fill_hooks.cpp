// The detours on background fills of folder views, trees and the ribbon.
#include "backdrop/backdrop.h"
#include "hook/hook_table.h"
#include "paint/detours.h"
#include "paint/dpi_scaling.h"
#include "paint/route_census.h"
#include "platform/black_brush.h"
#include "platform/build.h"
#include "platform/scoped.h"
#include "platform/thread_set.h"
#include "tracking/thread_registry.h"

#include <commctrl.h>
#include <objidl.h>  // PROPID and IStream, left out by WIN32_LEAN_AND_MEAN
#include <gdiplus.h>

namespace Frostvane {

namespace {

// Threads inside MyPatBlt's GDI+ fill.
ThreadSet PatBltFills;

bool IsRibbonBar(HWND ribbon, const RECT& fill) noexcept {
    RECT window{};
    if (!GetWindowRect(ribbon, &window)) {
        window = RECT{};
    }
    return fill.bottom == ScaleForDpi(ribbon, 26, DpiRounding::LessEdge) ||
           fill.bottom == ScaleForDpi(ribbon, 23, DpiRounding::Adjusted) || fill.bottom == 1 ||
           (fill.bottom - fill.top == ScaleForDpi(ribbon, 1, DpiRounding::Exact) &&
            window.right - window.left == fill.right);
}

// The ARGB fill of a GDI+ solid brush over the DC's contents; false when GDI+ failed.
bool FillTranslucent(HDC dc, int x, int y, int width, int height, COLORREF color) noexcept {
    using namespace Gdiplus::DllExports;
    const Gdiplus::ARGB argb = 0xC8000000u | (static_cast<Gdiplus::ARGB>(GetRValue(color)) << 16) |
                               (static_cast<Gdiplus::ARGB>(GetGValue(color)) << 8) |
                               GetBValue(color);
    Unique<Gdiplus::GpSolidFill*, GdipDeleteBrush> brush;
    Unique<Gdiplus::GpGraphics*, GdipDeleteGraphics> graphics;
    return GdipCreateSolidFill(0x00FFFFFF, brush.put()) == Gdiplus::Ok &&
           GdipSetSolidFillColor(brush.get(), argb) == Gdiplus::Ok &&
           GdipCreateFromHDC(dc, graphics.put()) == Gdiplus::Ok &&
           GdipFillRectangleI(graphics.get(), brush.get(), x, y, width, height) == Gdiplus::Ok;
}

}  // namespace

namespace Hook {

int WINAPI MyFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept {
    const RouteCall census(Route::FillRect, dc);
    auto fillRect = Unhooked<HookFillRect>();
    const DWORD thread = GetCurrentThreadId();

    FolderWindowRecord* record = FolderWindowMap.Find(thread);
    FolderView* view = record ? record->painting : nullptr;
    // A frame left alone gets Explorer's own fills.
    if (view && dc == view->PaintDc() && view->Restyled()) {
        const int result = fillRect(dc, rect, brush);
        // A tab known by its tree alone has no view to refresh yet: the refresh waits for it.
        // Taken first: a fill made while the view handles the refresh must not start another,
        // and a view recorded meanwhile keeps its own pending refresh.
        if (view->TakeThemeRefresh()) {
            const HWND viewWindow = view->View();
            const HWND frame = view->Frame();
            SendMessageW(viewWindow, WM_THEMECHANGED, 0, 0);
            if (WindowsBuild() > BackdropAtFirstFillAfterBuild) {
                ApplyBackdrop(frame, CurrentBackdrop());
            }
            InvalidateRect(viewWindow, nullptr, TRUE);
            // The view's handler may have ended the paint, the entry or the record.
            record = FolderWindowMap.Find(thread);
            view = record ? record->painting : nullptr;
        }
        if (view && view->PaintingTree()) {
            const HWND tree = view->Tree();
            const auto color = static_cast<DWORD>(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0));
            if ((color & 0x00FFFFFF) != 0) {  // also the -1 of the system colour
                SendMessageW(tree, TVM_SETBKCOLOR, 0, 0);
            }
        }
        return result;
    }

    RibbonPaintRecord* ribbon = RibbonPaintMap.Find(thread);
    if (ribbon && rect && ribbon->ribbonDc && dc == ribbon->ribbonDc &&
        IsRibbonBar(ribbon->ribbonWindow, *rect)) {
        brush = SolidBlackBrush();
        NoteRouteRedirected();
    }
    return fillRect(dc, rect, brush);
}

BOOL WINAPI MyPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept {
    const RouteCall census(Route::PatBlt, dc);
    auto patBlt = Unhooked<HookPatBlt>();
    if (rop != PATCOPY || IsExcludedThread()) {
        return patBlt(dc, x, y, width, height, rop);
    }
    const DWORD thread = GetCurrentThreadId();
    if (PatBltFills.Contains(thread)) {
        return patBlt(dc, x, y, width, height, PATCOPY);
    }

    // The fill leaves the caller's last error as PatBlt's does, never GDI+'s.
    const DWORD callerError = GetLastError();
    bool filled = false;
    {
        ThreadSet::Scope inFill(PatBltFills, thread);
        if (inFill.entered()) {
            // Selecting another brush hands back the one PATCOPY would paint with.
            const SelectedObject selected(dc, GetSysColorBrush(COLOR_WINDOW));
            LOGBRUSH brush{};
            if (selected.previous() &&
                GetObjectW(selected.previous(), sizeof brush, &brush) == sizeof brush) {
                filled = FillTranslucent(dc, x, y, width, height, brush.lbColor);
                if (filled) {
                    NoteRouteRedirected();
                }
            }
        }
    }
    SetLastError(callerError);
    // A fill GDI+ could not make (not started, say) is made the plain way.
    return filled ? TRUE : patBlt(dc, x, y, width, height, PATCOPY);
}

}  // namespace Hook

}  // namespace Frostvane
