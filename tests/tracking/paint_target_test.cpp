// The paint target followed through the hooked BeginPaint, CreateCompatibleDC and EndPaint.
#include <windows.h>

#include <commctrl.h>

#include "tracking_fixture.h"

using namespace Frostvane;

namespace {

using PaintTargetTest = TrackingTest;

// With no compatible DC made in between, the target is the very DC that BeginPaint returned. The
// loop paints the view first and the tree second, so the tree's round also shows that nothing of
// the view's paint is left over.
TEST_F(PaintTargetTest, APaintOfTheViewOrTheTreeIsTheThreadsPaintTarget) {
    FolderWindow& folder = NewFolder();
    FolderView* record = Record();
    ASSERT_NE(record, nullptr);

    for (HWND window : {folder.view, folder.tree}) {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window, &paint);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(record->PaintDc(), dc);
        EXPECT_EQ(record->PaintingTree(), window == folder.tree);
        EXPECT_TRUE(EndPaint(window, &paint));
        EXPECT_EQ(record->PaintDc(), nullptr);
        EXPECT_FALSE(record->PaintingTree());
    }
}

TEST_F(PaintTargetTest, APaintOfAnotherWindowChangesNothing) {
    FolderWindow& folder = NewFolder();
    FolderView* record = Record();
    ASSERT_NE(record, nullptr);

    PAINTSTRUCT viewPaint;
    const HDC viewDc = BeginPaint(folder.view, &viewPaint);
    // These paints are nested inside the view's, so the view's DC has to survive both their
    // BeginPaint and their EndPaint.
    for (HWND other : {folder.frame, folder.defView, folder.tab}) {
        PAINTSTRUCT paint;
        ASSERT_NE(BeginPaint(other, &paint), nullptr);
        EXPECT_EQ(record->PaintDc(), viewDc);
        EndPaint(other, &paint);
        EXPECT_EQ(record->PaintDc(), viewDc);
        EXPECT_FALSE(record->PaintingTree());
    }
    EndPaint(folder.view, &viewPaint);
}

// The target moves on only when the source DC is the current target. Here it goes from paintDc to
// first, stays there when second is made from paintDc, goes to third because that is made from
// first, and stays at third when the source is null.
TEST_F(PaintTargetTest, TheTargetFollowsAChainOfCompatibleDcs) {
    FolderWindow& folder = NewFolder();
    FolderView* record = Record();
    ASSERT_NE(record, nullptr);

    PAINTSTRUCT paint;
    const HDC paintDc = BeginPaint(folder.view, &paint);
    const HDC first = CreateCompatibleDC(paintDc);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(record->PaintDc(), first);
    const HDC second = CreateCompatibleDC(paintDc);  // from a DC that is no longer the target
    EXPECT_EQ(record->PaintDc(), first);
    const HDC third = CreateCompatibleDC(first);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(record->PaintDc(), third);
    const HDC screen = CreateCompatibleDC(nullptr);
    EXPECT_EQ(record->PaintDc(), third);
    EXPECT_FALSE(record->PaintingTree());
    // The PAINTSTRUCT still carries paintDc while the target is third; ending the view's paint
    // must clear the target all the same.
    EndPaint(folder.view, &paint);
    EXPECT_EQ(record->PaintDc(), nullptr);
    for (HDC dc : {first, second, third, screen}) {
        DeleteDC(dc);
    }
}

TEST_F(PaintTargetTest, AScreenCompatibleDcOutsideAPaintNeverBecomesTheTarget) {
    NewFolder();
    ASSERT_NE(Record(), nullptr);
    // Outside a paint both the target and the source DC are null, so a bare comparison of the two
    // would match and make this DC the target.
    const HDC screen = CreateCompatibleDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(Record()->PaintDc(), nullptr);
    DeleteDC(screen);
}

TEST_F(PaintTargetTest, EndingANestedPaintOfTheTreeEndsTheViewsPaintToo) {
    FolderWindow& folder = NewFolder();
    FolderView* record = Record();
    ASSERT_NE(record, nullptr);

    PAINTSTRUCT viewPaint, treePaint;
    const HDC viewDc = BeginPaint(folder.view, &viewPaint);
    const HDC memoryDc = CreateCompatibleDC(viewDc);
    EXPECT_EQ(record->PaintDc(), memoryDc);
    // A record holds one target, not a stack: the tree's DC replaces memoryDc, and nothing
    // remembers it for afterwards. That is why the tree's EndPaint leaves no target although the
    // view's paint is still open, and the view's own EndPaint then finds nothing to clear.
    const HDC treeDc = BeginPaint(folder.tree, &treePaint);
    EXPECT_EQ(record->PaintDc(), treeDc);
    EXPECT_TRUE(record->PaintingTree());
    EndPaint(folder.tree, &treePaint);
    EXPECT_EQ(record->PaintDc(), nullptr);
    EXPECT_FALSE(record->PaintingTree());
    EndPaint(folder.view, &viewPaint);
    EXPECT_EQ(record->PaintDc(), nullptr);
    DeleteDC(memoryDc);
}

// A record made for a tree alone has no view; a null window must not be taken for it.
TEST_F(PaintTargetTest, ANullWindowIsNeverTheViewOfATreeOnlyRecord) {
    FolderWindow& folder = NewFolder(/*view=*/false, /*tree=*/true);
    FolderView* record = Record();
    ASSERT_NE(record, nullptr);
    PAINTSTRUCT paint;
    const HDC treeDc = BeginPaint(folder.tree, &paint);
    ASSERT_NE(treeDc, nullptr);
    PAINTSTRUCT none{};
    // Both hooked calls get a window equal to the record's null view. Taking that for a match
    // would replace treeDc at the begin or clear it at the end.
    BeginPaint(nullptr, &none);
    EndPaint(nullptr, &none);
    EXPECT_EQ(record->PaintDc(), treeDc);
    EXPECT_TRUE(record->PaintingTree());
    EndPaint(folder.tree, &paint);
    EXPECT_EQ(record->PaintDc(), nullptr);
}

// What the view's WM_PAINT saw, painting as Explorer does: into a memory DC made from the
// paint DC.
struct PaintSeen {
    // Counts the paints, while the two flags are overwritten by each paint and so tell of the last
    // one only.
    int paints = 0;
    bool targetWasPaintDc = false;
    bool targetWasMemoryDc = false;
};

// A subclass procedure whose refData points to the test's PaintSeen, which must therefore outlive
// the subclass. Messages other than WM_PAINT go on to the window unchanged.
LRESULT CALLBACK PaintLikeExplorer(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR, DWORD_PTR refData) {
    if (message != WM_PAINT) {
        return DefSubclassProc(window, message, wParam, lParam);
    }
    auto* seen = reinterpret_cast<PaintSeen*>(refData);
    const FolderWindowRecord* thread = FolderWindowMap.Find(GetCurrentThreadId());
    // The thread's newest view. Without a record both flags come out false, so the test fails on
    // its expectations and not on a null pointer.
    const FolderView* record = thread && !thread->views.empty() ? &thread->views.back() : nullptr;
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    // Has to be read before CreateCompatibleDC, which moves the target from dc to memoryDc.
    seen->targetWasPaintDc = record && record->PaintDc() == dc;
    const HDC memoryDc = CreateCompatibleDC(dc);
    seen->targetWasMemoryDc = record && record->PaintDc() == memoryDc;
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 100, 100);
    const HGDIOBJ old = SelectObject(memoryDc, bitmap);
    BitBlt(dc, 0, 0, 100, 100, memoryDc, 0, 0, SRCCOPY);
    // The bitmap is taken out of the DC first, since GDI does not delete a bitmap that is still
    // selected into one.
    SelectObject(memoryDc, old);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    EndPaint(window, &paint);
    ++seen->paints;
    // The message ends here: the window's own procedure is not to paint a second time.
    return 0;
}

TEST_F(PaintTargetTest, AWindowMessagePaintOfTheViewIsFollowed) {
    FolderWindow& folder = NewFolder();
    PaintSeen seen;
    ASSERT_TRUE(
        SetWindowSubclass(folder.view, PaintLikeExplorer, 1, reinterpret_cast<DWORD_PTR>(&seen)));
    // While the frame is hidden its children have nothing to paint, and UpdateWindow would send no
    // WM_PAINT.
    ShowWindow(folder.frame, SW_SHOWNOACTIVATE);
    InvalidateRect(folder.view, nullptr, TRUE);
    // Sends WM_PAINT straight to the procedure, without the message queue, so the results are in
    // seen when it returns. Showing the frame may already have caused a paint, hence "at least
    // one" below.
    UpdateWindow(folder.view);
    EXPECT_GE(seen.paints, 1);
    EXPECT_TRUE(seen.targetWasPaintDc);
    EXPECT_TRUE(seen.targetWasMemoryDc);
    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(Record()->PaintDc(), nullptr);
    RemoveWindowSubclass(folder.view, PaintLikeExplorer, 1);
}

// A ribbon paint is noted when a compatible DC is made from the DC of a "NetUIHWND" window, with
// no BeginPaint and no folder window needed. The builds lie on both sides of the limit: 19045 and
// 21999 record, 22000 and 22621 do not.
TEST_F(PaintTargetTest, RibbonPaintsAreRecordedOnlyBelowBuild22000) {
    RegisterTestClasses();
    const HWND frame = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
    const HWND ribbon = CreateTestWindow(L"NetUIHWND", frame);
    const HWND pane = CreateTestWindow(L"FrostvanePane", frame);
    ASSERT_NE(ribbon, nullptr);
    for (int build : {19045, 21999, 22000, 22621}) {
        SCOPED_TRACE(build);
        UseBuild(build);
        const bool recorded = build < 22000;
        ASSERT_EQ(Record(), nullptr) << "a thread without a folder window";

        const HDC paneDc = GetDC(pane);
        const HDC fromPane = CreateCompatibleDC(paneDc);
        EXPECT_EQ(Ribbon(), nullptr) << "not a ribbon";

        const HDC ribbonDc = GetDC(ribbon);
        const HDC first = CreateCompatibleDC(ribbonDc);
        ASSERT_EQ(Ribbon() != nullptr, recorded);
        if (recorded) {
            EXPECT_EQ(Ribbon()->ribbonWindow, ribbon);
            EXPECT_EQ(Ribbon()->ribbonDc, first);
        }
        // Unlike the view's target, which ignores a second DC made from the same source, the
        // ribbon's record takes the latest one.
        const HDC second = CreateCompatibleDC(ribbonDc);
        if (recorded) {
            ASSERT_NE(Ribbon(), nullptr);
            EXPECT_EQ(Ribbon()->ribbonDc, second) << "the later DC overwrites the first";
        }

        // Any EndPaint of the thread ends the ribbon's paint.
        PAINTSTRUCT paint;
        // Beginning a paint leaves the ribbon's record alone; only the end removes it.
        BeginPaint(pane, &paint);
        EXPECT_EQ(Ribbon() != nullptr, recorded);
        EndPaint(pane, &paint);
        EXPECT_EQ(Ribbon(), nullptr);

        for (HDC dc : {fromPane, first, second}) {
            DeleteDC(dc);
        }
        ReleaseDC(pane, paneDc);
        ReleaseDC(ribbon, ribbonDc);
    }
}

// While folder windows are left as Explorer paints them, the ribbon keeps its own fill too.
TEST_F(PaintTargetTest, NoRibbonPaintIsRecordedWhileWindowsAreLeftAlone) {
    RegisterTestClasses();
    // Below 22000, so the build allows the recording and the two settings alone decide.
    BuildNumber = 19045;
    const HWND frame = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
    const HWND ribbon = CreateTestWindow(L"NetUIHWND", frame);
    ASSERT_NE(ribbon, nullptr);
    const HDC ribbonDc = GetDC(ribbon);
    // Either setting switched off is enough to prevent the record. The last case, with both on,
    // shows that the ribbon would otherwise be recorded.
    const struct {
        bool enabled;
        bool systemAllowsBackdrop;
    } cases[] = {{false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "enabled " << c.enabled << " desktop allows " << c.systemAllowsBackdrop);
        Settings.enabled = c.enabled;
        Settings.systemAllowsBackdrop = c.systemAllowsBackdrop;
        const HDC memoryDc = CreateCompatibleDC(ribbonDc);
        EXPECT_EQ(Ribbon() != nullptr, c.enabled && c.systemAllowsBackdrop);
        // No EndPaint happens in this loop, so the record is removed by hand; left in place, it
        // would answer for a case that follows.
        RibbonPaintMap.Erase(GetCurrentThreadId());
        DeleteDC(memoryDc);
    }
    ReleaseDC(ribbon, ribbonDc);
}

// The same EndPaint has two things to end, the target of the view or tree and the ribbon's record.
// The ribbon's DC is made while that target is set, and since ribbonDc is not the target, the
// target stays at paint.hdc.
TEST_F(PaintTargetTest, AnEndPaintOfTheViewOrTheTreeEndsTheRibbonsPaint) {
    UseBuild(19045);
    FolderWindow& folder = NewFolder();
    const HWND ribbon = CreateTestWindow(L"NetUIHWND", folder.frame);
    const HDC ribbonDc = GetDC(ribbon);
    for (HWND window : {folder.view, folder.tree}) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        const HDC memoryDc = CreateCompatibleDC(ribbonDc);
        ASSERT_NE(Ribbon(), nullptr);
        EXPECT_EQ(Ribbon()->ribbonDc, memoryDc);
        EXPECT_EQ(Record()->PaintDc(), paint.hdc) << "a DC from another window is not followed";
        EndPaint(window, &paint);
        EXPECT_EQ(Ribbon(), nullptr);
        DeleteDC(memoryDc);
    }
    ReleaseDC(ribbon, ribbonDc);
}

}  // namespace
