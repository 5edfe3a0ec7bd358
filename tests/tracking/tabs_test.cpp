// Folder windows with several tabs on one thread: every tab's view and tree are followed,
// each tab has its own location, and an entry ends with its view however the view goes.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "tracking_fixture.h"

using namespace Frostvane;

namespace {

const wchar_t kControlPanel[] = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";

class TabsTest : public TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        ASSERT_TRUE(HookRows({HookFillRect}));
    }

    static FolderWindowRecord* Thread() { return FolderWindowMap.Find(GetCurrentThreadId()); }
    static FolderView* EntryOf(const FolderWindow& tab) {
        FolderWindowRecord* record = Thread();
        return record ? record->TabView(tab.tab) : nullptr;
    }
    static size_t Views() {
        const FolderWindowRecord* record = Thread();
        return record ? record->views.size() : 0;
    }
    // A window of `count` tabs, each with its view and tree, the first one shown.
    std::vector<FolderWindow> NewWindow(int count) {
        std::vector<FolderWindow> tabs{NewFolder()};
        for (int i = 1; i < count; ++i) {
            tabs.push_back(tabs.front().NewTab());
        }
        tabs.front().Show();
        return tabs;
    }
};

// A paint of `window` with one fill into its paint DC, as Explorer's first fill of a paint.
void PaintWithAFill(HWND window) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT rect{0, 0, 10, 10};
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(window, &paint);
}

TEST_F(TabsTest, EveryTabOfAWindowIsFollowed) {
    const std::vector<FolderWindow> tabs = NewWindow(3);
    ASSERT_EQ(Views(), 3u);
    for (const FolderWindow& tab : tabs) {
        const FolderView* entry = EntryOf(tab);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->View(), tab.view);
        EXPECT_EQ(entry->Tree(), tab.tree);
        EXPECT_EQ(entry->Frame(), tab.frame);
        EXPECT_TRUE(entry->RefreshPending());
    }
    // Each view's and tree's paint is the thread's paint target, in any order of tabs.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < tabs.size(); ++i) {
            const FolderWindow& tab = tabs[round == 0 ? i : tabs.size() - 1 - i];
            for (HWND window : {tab.view, tab.tree}) {
                PAINTSTRUCT paint;
                const HDC dc = BeginPaint(window, &paint);
                ASSERT_EQ(Thread()->painting, EntryOf(tab));
                EXPECT_EQ(EntryOf(tab)->PaintDc(), dc);
                EXPECT_EQ(EntryOf(tab)->PaintingTree(), window == tab.tree);
                const HDC memoryDc = CreateCompatibleDC(dc);
                EXPECT_EQ(EntryOf(tab)->PaintDc(), memoryDc);
                for (const FolderWindow& other : tabs) {
                    if (&other != &tab) {
                        EXPECT_EQ(EntryOf(other)->PaintDc(), nullptr) << "one paint per thread";
                    }
                }
                EndPaint(window, &paint);
                DeleteDC(memoryDc);
                EXPECT_EQ(Thread()->painting, nullptr);
                EXPECT_EQ(EntryOf(tab)->PaintDc(), nullptr);
            }
        }
    }
}

TEST_F(TabsTest, EachTabsTreeIsMadeBlackAtItsOwnPaint) {
    const std::vector<FolderWindow> tabs = NewWindow(3);
    // Trees in the order 2, 0, 1: a tree turns black at its own paint, and only then.
    std::vector<bool> painted(3, false);
    for (int tab : {2, 0, 1}) {
        PaintWithAFill(tabs[tab].tree);
        painted[tab] = true;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "painted tab " << tab << ", tree " << i);
            EXPECT_EQ(SendMessageW(tabs[i].tree, TVM_GETBKCOLOR, 0, 0) == 0, painted[i]);
        }
    }
}

// Each permutation of closing three tabs, by DestroyWindow of the view then of the tab (as
// Explorer closes a tab) or of the tab alone: the other tabs keep their entries whole.
TEST_F(TabsTest, ClosingTabsInAnyOrderSpoilsNoOtherTab) {
    std::array<int, 3> order{0, 1, 2};
    do {
        for (bool viewFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2]
                                            << (viewFirst ? ", view first" : ", tab alone"));
            std::vector<FolderWindow> tabs = NewWindow(3);
            const std::wstring locations[] = {L"C:\\Users", kControlPanel, L"C:\\Windows"};
            for (int i = 0; i < 3; ++i) {
                EntryOf(tabs[i])->SetLocation(locations[i]);
            }
            std::vector<bool> open(3, true);
            for (int closing : order) {
                if (viewFirst) {
                    DestroyWindow(tabs[closing].view);
                }
                DestroyWindow(tabs[closing].tab);
                open[closing] = false;
                for (int i = 0; i < 3; ++i) {
                    const FolderView* entry = EntryOf(tabs[i]);
                    if (!open[i]) {
                        EXPECT_EQ(entry, nullptr) << "tab " << i;
                        continue;
                    }
                    ASSERT_NE(entry, nullptr) << "tab " << i;
                    EXPECT_EQ(entry->View(), tabs[i].view);
                    EXPECT_EQ(entry->Tree(), tabs[i].tree);
                    EXPECT_EQ(entry->Location(), locations[i]);
                }
                const size_t left = static_cast<size_t>(std::count(open.begin(), open.end(), true));
                EXPECT_EQ(Views(), left);
                // A tab left open is drawn for as before: the folder tabs stay translucent.
                for (int i = 0; i < 3; ++i) {
                    if (open[i]) {
                        tabs[i].Show();
                        EXPECT_EQ(IsExcludedThread(), i == 1) << "tab " << i << " shown";
                    }
                }
            }
            EXPECT_EQ(Thread(), nullptr) << "the record ends with the last tab";
            EXPECT_TRUE(IsExcludedThread());
            DestroyWindow(tabs[0].frame);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// The thread-wide detours draw for the view being painted, and outside a paint for the tab
// that is shown.
TEST_F(TabsTest, ExclusionFollowsThePaintedTabThenTheShownTab) {
    const std::vector<FolderWindow> tabs = NewWindow(3);
    const wchar_t* const locations[] = {L"C:\\Users", kControlPanel, L"C:\\"};
    for (int i = 0; i < 3; ++i) {
        EntryOf(tabs[i])->SetLocation(locations[i]);
    }
    // Every switch from one tab to another.
    for (int shown : {0, 1, 2, 0, 2, 1, 0}) {
        tabs[shown].Show();
        SCOPED_TRACE(testing::Message() << "tab " << shown << " shown");
        EXPECT_EQ(IsExcludedThread(), shown == 1);
        for (int painted = 0; painted < 3; ++painted) {
            for (HWND window : {tabs[painted].view, tabs[painted].tree}) {
                PAINTSTRUCT paint;
                BeginPaint(window, &paint);
                EXPECT_EQ(IsExcludedThread(), painted == 1) << "painting tab " << painted;
                EndPaint(window, &paint);
            }
        }
        EXPECT_EQ(IsExcludedThread(), shown == 1);
    }
}

TEST_F(TabsTest, AnEditBecomesLayeredByTheTabItSitsIn) {
    const std::vector<FolderWindow> tabs = NewWindow(2);
    EntryOf(tabs[0])->SetLocation(L"C:\\Users");
    EntryOf(tabs[1])->SetLocation(kControlPanel);
    for (int shown : {0, 1}) {
        tabs[shown].Show();
        for (int in : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "tab " << shown << " shown, edit in tab " << in);
            const HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 0, 50, 20,
                                              tabs[in].view, nullptr, TestInstance(), nullptr);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ((GetWindowLongW(edit, GWL_EXSTYLE) & WS_EX_LAYERED) != 0, in == 0);
            DestroyWindow(edit);
        }
    }
}

// A new view in a tab (the tab navigated) takes that tab's entry; the other tabs keep theirs.
TEST_F(TabsTest, ANewViewInOneTabLeavesTheOtherTabs) {
    std::vector<FolderWindow> tabs = NewWindow(2);
    EntryOf(tabs[0])->SetLocation(L"C:\\Users");
    EntryOf(tabs[1])->SetLocation(L"C:\\Windows");
    ASSERT_TRUE(EntryOf(tabs[1])->TakeThemeRefresh());
    const HWND old = tabs[0].view;
    const HWND replacement = tabs[0].CreateView();
    ASSERT_EQ(Views(), 2u);
    EXPECT_EQ(EntryOf(tabs[0])->View(), replacement);
    EXPECT_TRUE(EntryOf(tabs[0])->Location().empty());
    EXPECT_EQ(EntryOf(tabs[1])->View(), tabs[1].view);
    EXPECT_EQ(EntryOf(tabs[1])->Location(), L"C:\\Windows");
    EXPECT_FALSE(EntryOf(tabs[1])->RefreshPending());
    DestroyWindow(old);
    EXPECT_EQ(Views(), 2u) << "the replaced view's end is not the tab's";
    EXPECT_EQ(EntryOf(tabs[0])->View(), replacement);
}

// An entry ends with its view however the view is destroyed; without the DestroyWindow
// export the frame takes its children along unseen by that detour.
TEST_F(TabsTest, AnEntryEndsWithItsViewHoweverTheViewIsDestroyed) {
    const auto destroy = Unhooked<HookDestroyWindow>();
    struct Case {
        const char* name;
        void (*close)(const FolderWindow&, decltype(destroy));
        bool wholeWindow;
    };
    const Case cases[] = {
        {"the frame", [](const FolderWindow& tab, auto) { DestroyWindow(tab.frame); }, true},
        {"the frame, unhooked", [](const FolderWindow& tab, auto real) { real(tab.frame); }, true},
        {"the view's DefView", [](const FolderWindow& tab, auto) { DestroyWindow(tab.defView); },
         false},
        {"the view, unhooked", [](const FolderWindow& tab, auto real) { real(tab.view); }, false},
        {"the tab, unhooked", [](const FolderWindow& tab, auto real) { real(tab.tab); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        std::vector<FolderWindow> tabs = NewWindow(2);
        c.close(tabs[0], destroy);
        EXPECT_EQ(EntryOf(tabs[0]), nullptr);
        if (c.wholeWindow) {
            EXPECT_EQ(Thread(), nullptr);
        } else {
            EXPECT_EQ(Views(), 1u);
            ASSERT_NE(EntryOf(tabs[1]), nullptr);
            EXPECT_EQ(EntryOf(tabs[1])->View(), tabs[1].view);
        }
        DestroyWindow(tabs[0].frame);
        EXPECT_EQ(Thread(), nullptr);
    }
}

// A thread that ends with its folder window open leaves no record for a later thread with
// the same id to be taken for a folder window.
TEST_F(TabsTest, ARecordEndsWithItsThread) {
    for (bool withTabs : {false, true}) {
        SCOPED_TRACE(withTabs ? "two tabs" : "one tab");
        DWORD id = 0;
        bool madeRecord = false;
        std::thread([&] {
            id = GetCurrentThreadId();
            FolderWindow folder = FolderWindow::Create();
            if (withTabs) {
                folder.NewTab();
            }
            madeRecord = FolderWindowMap.Find(id) != nullptr;
            // The thread ends with its windows alive.
        }).join();
        EXPECT_TRUE(madeRecord);
        EXPECT_EQ(FolderWindowMap.Find(id), nullptr);
        FolderWindowMap.Erase(id);
    }
}

LRESULT CALLBACK CountThemeChanges(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR, DWORD_PTR count) {
    if (message == WM_THEMECHANGED) {
        ++*reinterpret_cast<int*>(count);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// A tab known by its tree alone: its first fill sends, applies and invalidates nothing for
// the view that is not there yet; the refresh comes at the first fill once the view exists.
TEST_F(TabsTest, ATreeWithoutAViewWaitsForTheViewToRefresh) {
    BuildNumber = 22621;
    const HWND witness = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
    ShowWindow(witness, SW_SHOWNA);
    UpdateWindow(witness);
    ValidateRect(witness, nullptr);
    ASSERT_FALSE(GetUpdateRect(witness, nullptr, FALSE));

    FolderWindow& folder = NewFolder(/*view=*/false, /*tree=*/true);
    ShowWindow(folder.frame, SW_SHOWNA);
    UpdateWindow(folder.frame);
    BackdropLog log;
    PaintWithAFill(folder.tree);
    EXPECT_EQ(log.Take(), std::vector<std::string>{}) << "a backdrop for a window not there";
    EXPECT_FALSE(GetUpdateRect(witness, nullptr, FALSE)) << "another window was invalidated";
    ASSERT_NE(EntryOf(folder), nullptr);
    EXPECT_TRUE(EntryOf(folder)->RefreshPending());
    EXPECT_EQ(SendMessageW(folder.tree, TVM_GETBKCOLOR, 0, 0), 0) << "the tree is still made black";

    int themeChanges = 0;
    const HWND view = CreateTestWindow(L"DirectUIHWND", folder.defView);
    ASSERT_TRUE(
        SetWindowSubclass(view, CountThemeChanges, 1, reinterpret_cast<DWORD_PTR>(&themeChanges)));
    ASSERT_EQ(EntryOf(folder)->View(), view);
    EXPECT_EQ(EntryOf(folder)->Tree(), folder.tree) << "the view joins its tab's tree";
    log.Take();
    PaintWithAFill(folder.tree);
    EXPECT_EQ(themeChanges, 1);
    EXPECT_EQ(log.Windows(), std::vector<HWND>{folder.frame});
    EXPECT_FALSE(EntryOf(folder)->RefreshPending());
    PaintWithAFill(view);
    EXPECT_EQ(themeChanges, 1) << "one refresh per view";
    RemoveWindowSubclass(view, CountThemeChanges, 1);
}

}  // namespace
