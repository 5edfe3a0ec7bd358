// Background fills: the view's theme refresh and backdrop, the tree's black background, the
// ribbon's bars at each DPI, and translucent pattern fills.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include "folder_windows.h"
#include "host/module_state.h"
#include "paint/dpi_scaling.h"
#include "paint_support.h"
#include "platform/scoped.h"
#include "scoped_state.h"

using namespace Frostvane;

namespace {

struct PaintWatch {
    BackdropCalls* backdrop;
    int duringPaint = 0;
};

void CountBackdropDuringPaint(void* context) {
    auto* watch = static_cast<PaintWatch*>(context);
    watch->duringPaint = watch->backdrop->count();
}

TEST(ViewFill, FirstFillRefreshesTheThemeOnceAndInvalidatesTheView) {
    for (int build : {22621, 22599}) {
        SCOPED_TRACE(build);
        const ScopedBuild scope(build);
        FolderWindow folder;
        FolderWindowRecord* thread = FolderWindowMap.Find(GetCurrentThreadId());
        ASSERT_TRUE(thread && thread->views.size() == 1);
        FolderView* record = &thread->views.front();
        ASSERT_EQ(record->View(), folder.view);
        ASSERT_TRUE(record->RefreshPending());

        BackdropCalls backdrop(folder.frame);
        PaintWatch watch{&backdrop};
        ObserveViewPaint(CountBackdropDuringPaint, &watch);
        ValidateRect(folder.view, nullptr);
        FolderWindow::Paint(folder.view);
        EXPECT_EQ(folder.viewState.themeChanged.load(), 1);
        // The backdrop again only above 22599.
        if (build > 22599) {
            EXPECT_GT(watch.duringPaint, 0);
        } else {
            EXPECT_EQ(watch.duringPaint, 0);
        }
        EXPECT_TRUE(FolderWindow::HasUpdate(folder.view));  // invalidated during its paint
        EXPECT_FALSE(record->RefreshPending());

        // The next paint of the same view refreshes nothing.
        backdrop.Reset();
        UpdateWindow(folder.view);
        EXPECT_EQ(folder.viewState.themeChanged.load(), 1);
        EXPECT_EQ(watch.duringPaint, 0);
        EXPECT_FALSE(FolderWindow::HasUpdate(folder.view));
        ObserveViewPaint(nullptr, nullptr);
    }
}

TEST(ViewFill, EachRecordedViewIsRefreshedOnce) {
    FolderWindow first;
    FolderWindow::Paint(first.view);
    FolderWindow::Paint(first.view);
    EXPECT_EQ(first.viewState.themeChanged.load(), 1);
    FolderWindow second;  // a new view on the same thread resets the record
    FolderWindow::Paint(second.view);
    FolderWindow::Paint(second.view);
    EXPECT_EQ(second.viewState.themeChanged.load(), 1);
    EXPECT_EQ(first.viewState.themeChanged.load(), 1);
}

// The refresh runs the view's own WM_THEMECHANGED handler in the middle of a fill. A handler
// that fills the paint DC again starts no second refresh (which would recurse without end);
// one that destroys the view leaves the fill with no record to read.
TEST(ViewFill, TheRefreshSurvivesTheViewsOwnHandler) {
    struct Case {
        const char* name;
        ThemeChangedAction action;
        bool paintTree;  // the refresh comes from the tree's paint, else the view's
    };
    const Case cases[] = {
        {"the view fills the paint DC again", ThemeChangedAction::FillPaintDcAgain, false},
        {"the view destroys itself in its own paint", ThemeChangedAction::DestroyItself, false},
        {"the view destroys itself in the tree's paint", ThemeChangedAction::DestroyItself, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderWindow folder;
        ASSERT_NE(FolderWindowMap.Find(GetCurrentThreadId()), nullptr);
        folder.viewState.onThemeChanged = c.action;
        FolderWindow::Paint(c.paintTree ? folder.tree : folder.view);
        EXPECT_EQ(folder.viewState.themeChanged.load(), 1);
        FolderWindowRecord* thread = FolderWindowMap.Find(GetCurrentThreadId());
        FolderView* record = thread && !thread->views.empty() ? &thread->views.front() : nullptr;
        if (c.action == ThemeChangedAction::DestroyItself) {
            EXPECT_FALSE(IsWindow(folder.view));
            EXPECT_EQ(record, nullptr);
            // Nothing of the erased record was acted on: the tree was not asked its colour.
            EXPECT_EQ(folder.treeState.setBackground, 0);
        } else {
            EXPECT_EQ(folder.viewState.fillsOnThemeChanged, 1);
            ASSERT_NE(record, nullptr);
            EXPECT_FALSE(record->RefreshPending());
            FolderWindow::Paint(folder.view);
            EXPECT_EQ(folder.viewState.themeChanged.load(), 1);
        }
    }
}

TEST(TreeFill, BackgroundIsHeldBlackDuringTheTreesPaint) {
    struct Case {
        COLORREF initial;
        int expectedSets;
    };
    const Case cases[] = {{CLR_INVALID, 1}, {RGB(255, 255, 255), 1}, {RGB(0, 0, 0), 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.initial);
        FolderWindow folder;
        FolderWindowRecord* thread = FolderWindowMap.Find(GetCurrentThreadId());
        ASSERT_TRUE(thread && thread->views.size() == 1);
        FolderView* record = &thread->views.front();
        ASSERT_EQ(record->Tree(), folder.tree);
        folder.treeState.background = test.initial;
        // A paint of the view leaves the tree's colour alone.
        FolderWindow::Paint(folder.view);
        EXPECT_EQ(folder.treeState.setBackground, 0);

        FolderWindow::Paint(folder.tree);
        EXPECT_EQ(folder.treeState.setBackground, test.expectedSets);
        EXPECT_EQ(folder.treeState.background, RGB(0, 0, 0));
        if (test.expectedSets) {
            EXPECT_EQ(folder.treeState.lastSet, RGB(0, 0, 0));
        }
        // Black already: one question, no second message.
        FolderWindow::Paint(folder.tree);
        EXPECT_EQ(folder.treeState.setBackground, test.expectedSets);
    }
}

TEST(Fill, OtherDcsAndThreadsWithoutARecordKeepTheCallersBrush) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT rect{2, 2, 10, 10};
    for (bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord);
        std::unique_ptr<FolderThread> folder(withRecord ? new FolderThread : nullptr);
        Dib dib(16, 16);
        if (folder) {
            FolderWindowMap.Find(GetCurrentThreadId())
                ->BeginPaint(folder->record(), CreateCompatibleDC(nullptr),
                             false);  // some other DC
        }
        EXPECT_EQ(::FillRect(dib.dc(), &rect, red), 1);
        EXPECT_EQ(dib.At(5, 5), 0x00FF0000u);  // a plain GDI fill: no alpha
        EXPECT_EQ(dib.At(12, 12), 0u);
        if (folder) {
            DeleteDC(folder->record().PaintDc());
        }
    }
    DeleteObject(red);
}

TEST(ScaleForDpi, Table) {
    struct Row {
        UINT dpi;
        int bar26, bar23, edge;
    };
    const Row rows[] = {{72, 26, 23, 1},  {96, 26, 23, 1},  {120, 31, 28, 1}, {144, 37, 34, 2},
                        {168, 43, 40, 2}, {192, 49, 48, 2}, {240, 61, 58, 3}, {288, 73, 69, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dpi);
        EXPECT_EQ(ScaleLengthForDpi(row.dpi, 26, DpiRounding::LessEdge), row.bar26);
        EXPECT_EQ(ScaleLengthForDpi(row.dpi, 23, DpiRounding::Adjusted), row.bar23);
        EXPECT_EQ(ScaleLengthForDpi(row.dpi, 1, DpiRounding::Exact), row.edge);
        // Without user32's window-DPI getter (Wine has none) the screen's DPI is used.
        SteerDpi dpi(static_cast<int>(row.dpi));
        EXPECT_EQ(ScaleForDpi(GetDesktopWindow(), 26, DpiRounding::LessEdge), row.bar26);
        EXPECT_EQ(ScaleForDpi(GetDesktopWindow(), 23, DpiRounding::Adjusted), row.bar23);
        EXPECT_EQ(ScaleForDpi(GetDesktopWindow(), 1, DpiRounding::Exact), row.edge);
    }
    // At a scale of exactly 1 the value comes back whatever the flags.
    EXPECT_EQ(ScaleLengthForDpi(96, 7, DpiRounding::Adjusted), 7);
    EXPECT_EQ(ScaleLengthForDpi(96, 7, DpiRounding::Exact), 7);
}

TEST(RibbonFill, BarsAreFilledBlackAtEachDpi) {
    FolderWindow folder;
    HWND ribbon = CreateWindowExW(0, L"FrostvaneTestPane", L"", WS_CHILD | WS_VISIBLE, 0, 0, 300,
                                  80, folder.frame, nullptr, GetModuleHandleW(nullptr), nullptr);
    RECT window;
    ASSERT_TRUE(GetWindowRect(ribbon, &window));
    const int width = window.right - window.left;
    Dib dib(width, 100, 0x00FFFFFF);
    RibbonPaintRecord* record = RibbonPaintMap.FindOrCreate(GetCurrentThreadId());
    ASSERT_TRUE(record);
    record->ribbonWindow = ribbon;
    record->ribbonDc = dib.dc();
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    for (UINT dpi : {96u, 120u, 144u, 168u, 192u, 240u, 288u}) {
        SCOPED_TRACE(dpi);
        SteerDpi steer(static_cast<int>(dpi));
        const int bar26 = ScaleLengthForDpi(dpi, 26, DpiRounding::LessEdge);
        const int bar23 = ScaleLengthForDpi(dpi, 23, DpiRounding::Adjusted);
        const int edge = ScaleLengthForDpi(dpi, 1, DpiRounding::Exact);
        struct Fill {
            RECT rect;
            bool black;
        };
        const Fill fills[] = {
            {{0, 0, 40, bar26}, true},
            {{0, 0, 40, bar23}, true},
            {{0, 0, 40, 1}, true},
            {{0, 84, width, 84 + edge}, true},
            {{0, 0, 40, bar26 + 1}, false},
            {{0, 84, width - 1, 84 + edge}, false},
            {{0, 84, width, 85 + edge}, false},
        };
        for (const Fill& fill : fills) {
            SCOPED_TRACE(fill.rect.bottom);
            dib.Fill(0x00FFFFFF);
            EXPECT_EQ(::FillRect(dib.dc(), &fill.rect, red), 1);
            EXPECT_EQ(dib.At(fill.rect.left, fill.rect.bottom - 1),
                      fill.black ? 0x00000000u : 0x00FF0000u);
        }
    }
    // Any other DC of the thread keeps its brush.
    Dib other(width, 100, 0x00FFFFFF);
    const RECT bar{0, 0, 40, 26};
    EXPECT_EQ(::FillRect(other.dc(), &bar, red), 1);
    EXPECT_EQ(other.At(0, 0), 0x00FF0000u);
    RibbonPaintMap.Erase(GetCurrentThreadId());
    DeleteObject(red);
    DestroyWindow(ribbon);
}

// The fill GDI+ itself makes of an ARGB colour on a DIB like the test's.
void ReferenceFill(const Dib& dib, int x, int y, int width, int height, Gdiplus::ARGB argb) {
    using namespace Gdiplus::DllExports;
    Gdiplus::GpSolidFill* brush = nullptr;
    Gdiplus::GpGraphics* graphics = nullptr;
    GdipCreateSolidFill(argb, &brush);
    GdipCreateFromHDC(dib.dc(), &graphics);
    GdipFillRectangleI(graphics, brush, x, y, width, height);
    GdipDeleteGraphics(graphics);
    GdipDeleteBrush(brush);
}

TEST(PatBltFill, PatternCopiesOnFolderThreadsBecomeTranslucent) {
    FolderThread folder(L"C:\\Users\\Public");
    Dib dib(40, 30, 0);
    Dib reference(40, 30, 0);
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    HGDIOBJ previous = SelectObject(dib.dc(), brush);
    EXPECT_EQ(::PatBlt(dib.dc(), 5, 6, 20, 10, PATCOPY), TRUE);
    ReferenceFill(reference, 5, 6, 20, 10, 0xC8123456);
    EXPECT_EQ(DifferingPixels(dib, reference), 0);
    EXPECT_EQ(dib.At(10, 10) >> 24, 0xC8u);
    EXPECT_EQ(dib.At(4, 10), 0u);
    EXPECT_EQ(dib.At(25, 10), 0u);
    // The DC's brush is put back.
    EXPECT_EQ(SelectObject(dib.dc(), previous), brush);
    DeleteObject(brush);
}

// The translucent fill leaves the caller's last error as the unhooked PatBlt does, whatever
// GDI+ sets on its way.
TEST(PatBltFill, TheCallerKeepsItsLastError) {
    FolderThread folder(L"C:\\Users\\Public");
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    DWORD left[2] = {};
    uint32_t hookedAlpha = 0;
    for (const bool hooked : {false, true}) {
        Dib dib(40, 30, 0);
        const SelectedObject selected(dib.dc(), brush);
        SetLastError(ERROR_SUCCESS);  // GDI+ leaves another on its way
        EXPECT_EQ((hooked ? ::PatBlt : Unhooked<HookPatBlt>())(dib.dc(), 5, 6, 20, 10, PATCOPY),
                  TRUE);
        left[hooked] = GetLastError();
        hookedAlpha = dib.At(10, 10) >> 24;
    }
    EXPECT_EQ(left[true], left[false]);
    EXPECT_EQ(hookedAlpha, 0xC8u);  // the fill was GDI+'s
    DeleteObject(brush);
}

// A PatBlt that comes back into the hook from inside the GDI+ fill goes straight to the
// unhooked PatBlt, with the brush the fill has selected meanwhile.
TEST(PatBltFill, ReentryFromInsideTheFillGoesStraightThrough) {
    FolderThread folder(L"C:\\");
    Dib dib(40, 30, 0);
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    HGDIOBJ previous = SelectObject(dib.dc(), brush);
    {
        SteerPatBltInsideFill inside(dib.dc());
        EXPECT_EQ(::PatBlt(dib.dc(), 5, 6, 20, 10, PATCOPY), TRUE);
        EXPECT_EQ(inside.result(), TRUE);
    }
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(dib.At(1, 1), static_cast<uint32_t>(GetRValue(window) << 16 | GetGValue(window) << 8 |
                                                  GetBValue(window)));
    EXPECT_EQ(dib.At(10, 10) >> 24, 0xC8u);  // the translucent fill itself
    SelectObject(dib.dc(), previous);
    DeleteObject(brush);
}

TEST(PatBltFill, PassesThroughOtherwise) {
    struct Case {
        const char* name;
        DWORD rop;
        const wchar_t* location;  // null: no record
        bool gdiplusFails;
    };
    const Case cases[] = {
        {"BLACKNESS on a folder thread", BLACKNESS, L"C:\\", false},
        {"PATINVERT on a folder thread", PATINVERT, L"C:\\", false},
        {"PATCOPY without a record", PATCOPY, nullptr, false},
        {"PATCOPY on the Control Panel", PATCOPY, kControlPanel, false},
        {"PATCOPY when GDI+ fails", PATCOPY, L"C:\\", true},
    };
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<FolderThread> folder(test.location ? new FolderThread(test.location)
                                                           : nullptr);
        std::unique_ptr<SteerNoGdiplus> noGdiplus(test.gdiplusFails ? new SteerNoGdiplus : nullptr);
        Dib hooked(40, 30, 0x00808080);
        Dib plain(40, 30, 0x00808080);
        SelectObject(hooked.dc(), brush);
        SelectObject(plain.dc(), brush);
        EXPECT_EQ(::PatBlt(hooked.dc(), 5, 6, 20, 10, test.rop),
                  Unhooked<HookPatBlt>()(plain.dc(), 5, 6, 20, 10, test.rop));
        EXPECT_EQ(DifferingPixels(hooked, plain), 0);
        EXPECT_NE(hooked.At(10, 10), 0x00808080u);  // something was drawn
    }
    DeleteObject(brush);
}

}  // namespace
