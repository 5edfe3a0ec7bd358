// Folder windows recognised as they are created and destroyed, through the hooked
// CreateWindowExW and DestroyWindow.
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <utility>

#include "backdrop/backdrop.h"
#include "tracking/frame_follow.h"
#include "tracking_fixture.h"

using namespace Frostvane;

namespace {

using WindowHooksTest = TrackingTest;

// Nothing calls Forget() between the folder windows here, so their entries pile up on one thread:
// three from the loop, then a fourth. The checks still meet the right one because Record() returns
// the last entry.
TEST_F(WindowHooksTest, RecognisesTheViewAndTheTreeOfAFolderWindow) {
    for (int build : {19045, 22000, 22621}) {
        SCOPED_TRACE(build);
        UseBuild(build);
        BackdropLog log;
        const FolderWindow& folder = NewFolder();
        // Windows() is asked before Take(), because Take() empties the log and would leave nothing
        // to compare.
        EXPECT_EQ(log.Windows(), std::vector<HWND>{folder.frame}) << "the frame's backdrop";
        EXPECT_FALSE(log.Take().empty());
        EXPECT_EQ(Record()->View(), folder.view);
    }
    UseBuild(22000);
    FolderWindow& folder = NewFolder();

    const FolderView* record = Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->View(), folder.view);
    EXPECT_EQ(record->Frame(), folder.frame);
    EXPECT_EQ(record->Tree(), folder.tree);
    EXPECT_EQ(record->PaintDc(), nullptr);
    EXPECT_FALSE(record->PaintingTree());
    EXPECT_TRUE(record->RefreshPending());
    EXPECT_TRUE(record->Location().empty());
    // An empty location does not count as excluded. The entry itself matters to this answer, since
    // a thread without a record does count as excluded.
    EXPECT_FALSE(IsExcludedThread());
}

// A tree created first opens the entry by itself. The frame stays null although the tree sits
// inside one, and the refresh stays pending until there is a view to refresh.
TEST_F(WindowHooksTest, ATreeBeforeAnyViewMakesARecordWithoutView) {
    FolderWindow& folder = NewFolder(/*view=*/false, /*tree=*/true);
    const FolderView* record = Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Tree(), folder.tree);
    EXPECT_EQ(record->View(), nullptr);
    EXPECT_EQ(record->Frame(), nullptr);
    EXPECT_TRUE(record->RefreshPending());
    EXPECT_TRUE(record->Location().empty());
}

// frame > tab > [pane] > defView > view; a null defView class puts the view in the tab.
struct ViewCase {
    const char* name;
    const wchar_t* tabClass;
    bool tabOther;  // registered under OtherInstance()
    // Puts the defView one level below the tab's direct children, where it must no longer be
    // found.
    bool paneBetween;
    const wchar_t* defViewClass;
    bool defViewOther;
    const wchar_t* viewClass;
    bool viewOther;
    // True when the view must get both a record and a backdrop; false when it must get neither.
    bool matches;
};

// The first row is the one accepted hierarchy. The rows after it depart from it in a single link:
// a window missing, a level added, or a class name that differs only in case or by a few letters.
const ViewCase viewCases[] = {
    {"explorer", L"ShellTabWindowClass", false, false, L"SHELLDLL_DefView", false, L"DirectUIHWND",
     false, true},
    {"view in the tab", L"ShellTabWindowClass", false, false, nullptr, false, L"DirectUIHWND",
     false, false},
    {"defView a level down", L"ShellTabWindowClass", false, true, L"SHELLDLL_DefView", false,
     L"DirectUIHWND", false, false},
    {"no tab", L"FrostvanePane", false, false, L"SHELLDLL_DefView", false, L"DirectUIHWND", false,
     false},
    {"view class in lower case", L"ShellTabWindowClass", false, false, L"SHELLDLL_DefView", false,
     L"directuihwnd", true, false},
    {"view class with a suffix", L"ShellTabWindowClass", false, false, L"SHELLDLL_DefView", false,
     L"DirectUIHWNDx", false, false},
    {"view class with a prefix", L"ShellTabWindowClass", false, false, L"SHELLDLL_DefView", false,
     L"MyDirectUIHWND", false, false},
    {"defView class in lower case", L"ShellTabWindowClass", false, false, L"shelldll_defview", true,
     L"DirectUIHWND", false, false},
    {"defView class with a suffix", L"ShellTabWindowClass", false, false, L"SHELLDLL_DefView2",
     false, L"DirectUIHWND", false, false},
    {"tab class in upper case", L"SHELLTABWINDOWCLASS", true, false, L"SHELLDLL_DefView", false,
     L"DirectUIHWND", false, false},
    {"tab class with a suffix", L"ShellTabWindowClassX", false, false, L"SHELLDLL_DefView", false,
     L"DirectUIHWND", false, false},
};

// Windows compares class names without regard to case, so within one module "directuihwnd" would
// be the same class as "DirectUIHWND". Registering the variant under a second instance gives a
// window whose class name really has the other spelling.
HINSTANCE InstanceFor(bool other) {
    return other ? OtherInstance() : TestInstance();
}

// Builds the chain from the frame down with `parent` as the lowest window so far, then creates the
// view in it. The view comes last because recognition happens at its creation, when its ancestors
// must already stand.
TEST_F(WindowHooksTest, OnlyAViewInExplorersHierarchyIsAFolderView) {
    for (const ViewCase& c : viewCases) {
        SCOPED_TRACE(c.name);
        // The matching row comes first; without this its record would still be found in the rows
        // that expect none.
        Forget();
        const HWND frame = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
        HWND parent = CreateTestWindow(c.tabClass, frame, InstanceFor(c.tabOther));
        if (c.paneBetween) {
            parent = CreateTestWindow(L"FrostvanePane", parent);
        }
        // With a null class `parent` stays the tab, and the view becomes the tab's direct child.
        if (c.defViewClass) {
            parent = CreateTestWindow(c.defViewClass, parent, InstanceFor(c.defViewOther));
        }
        ASSERT_NE(parent, nullptr);

        BackdropLog log;
        const HWND view = CreateTestWindow(c.viewClass, parent, InstanceFor(c.viewOther));
        ASSERT_NE(view, nullptr);
        const FolderView* record = Record();
        if (c.matches) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->View(), view);
            EXPECT_EQ(record->Frame(), frame);
            EXPECT_FALSE(log.Take().empty());
        } else {
            EXPECT_EQ(record, nullptr);
            EXPECT_TRUE(log.Take().empty()) << "no backdrop for a near miss";
        }
    }
}

// The tree's parent sits `depth` levels below a window of `ancestorClass`, which is a child
// of the frame.
struct TreeCase {
    const char* name;
    const wchar_t* ancestorClass;
    bool ancestorOther;
    int depth;
    bool matches;
};

// The same chain at three depths, then the right depth under two tab classes that are nearly
// right.
const TreeCase treeCases[] = {
    {"explorer", L"ShellTabWindowClass", false, 4, true},
    {"one level too close", L"ShellTabWindowClass", false, 3, false},
    {"one level too deep", L"ShellTabWindowClass", false, 5, false},
    {"tab class in upper case", L"SHELLTABWINDOWCLASS", true, 4, false},
    {"tab class with a suffix", L"ShellTabWindowClassX", false, 4, false},
};

TEST_F(WindowHooksTest, OnlyATreeFourLevelsBelowTheTabIsTheNavigationTree) {
    for (const TreeCase& c : treeCases) {
        SCOPED_TRACE(c.name);
        Forget();
        const HWND frame = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
        HWND parent = CreateTestWindow(c.ancestorClass, frame, InstanceFor(c.ancestorOther));
        // With depth 4 the chain is tab > pane 1 > pane 2 > pane 3 > pane 4 > tree, so four steps
        // up from the tree's parent lead to the tab. With depth 3 the same four steps end at the
        // frame, and with depth 5 at pane 1, so neither may match.
        for (int level = 0; level < c.depth; ++level) {
            parent = CreateTestWindow(L"FrostvanePane", parent);
        }
        const HWND tree = CreateTree(parent);
        ASSERT_NE(tree, nullptr);
        const FolderView* record = Record();
        if (c.matches) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->Tree(), tree);
        } else {
            EXPECT_EQ(record, nullptr);
        }
    }
}

// From the tree's parent, three steps up reach the tab, which is a top-level window here, so the
// fourth step finds no tab. The right class one step too early must not count.
TEST_F(WindowHooksTest, ATreeWithTooFewAncestorsIsIgnored) {
    // Three windows above the tree's parent, the top one a "ShellTabWindowClass".
    const HWND tab = Keep(CreateTestWindow(L"ShellTabWindowClass", nullptr));
    HWND parent = CreateTestWindow(L"FrostvanePane", tab);
    parent = CreateTestWindow(L"FrostvanePane", parent);
    parent = CreateTestWindow(L"FrostvanePane", parent);
    ASSERT_NE(CreateTree(parent), nullptr);
    // This tree has no parent at all. It needs Keep() because no other window takes it along when
    // destroyed, as the tab does with the first tree.
    Keep(CreateTree(nullptr));
    EXPECT_EQ(Record(), nullptr);
}

// Every field that a new view must reset is first moved away from its starting value: location,
// paint DC, painting flag and pending refresh. A value carried over from the first view would
// therefore show up in the checks below.
TEST_F(WindowHooksTest, ASecondViewResetsTheRecord) {
    FolderWindow& folder = NewFolder();
    FolderView* record = Record();
    ASSERT_NE(record, nullptr);
    record->SetLocation(L"C:\\Users");
    const HDC dc = GetDC(folder.view);
    // Marks a paint of the tree as under way directly on the record, with no matching end, so only
    // the arrival of the second view can clear it.
    FolderWindowMap.Find(GetCurrentThreadId())->BeginPaint(*record, dc, true);
    ASSERT_TRUE(record->TakeThemeRefresh());
    ReleaseDC(folder.view, dc);

    const HWND second = folder.CreateView();
    // Fetched again, because the entry may have been replaced and the earlier pointer must not be
    // relied on.
    record = Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->View(), second);
    EXPECT_EQ(record->Frame(), folder.frame);
    // The old tree is dropped along with the old view. This differs from a tree recorded before
    // any view, which the first view joins.
    EXPECT_EQ(record->Tree(), nullptr);
    EXPECT_EQ(record->PaintDc(), nullptr);
    EXPECT_FALSE(record->PaintingTree());
    EXPECT_TRUE(record->RefreshPending());
    EXPECT_TRUE(record->Location().empty());

    // The new tree must go into the existing entry: the view recorded beside it is still the
    // second one.
    const HWND tree = folder.CreateTreeWindow();
    EXPECT_EQ(Record()->Tree(), tree);
    EXPECT_EQ(Record()->View(), second);
}

// Writes 1 through `refData` if the thread still has a record when WM_DESTROY arrives, otherwise
// 0. The int must outlive the window.
LRESULT CALLBACK NoteRecordAtDestroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR refData) {
    if (message == WM_DESTROY) {
        *reinterpret_cast<int*>(refData) = FolderWindowMap.Find(GetCurrentThreadId()) ? 1 : 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(WindowHooksTest, DestroyingTheViewErasesTheRecordBeforeTheViewGoes) {
    FolderWindow& folder = NewFolder();
    // Starts at -1 so that a WM_DESTROY that never came is told apart from both answers. The
    // expected 0 means the record was gone before the message reached the view.
    int recordAtDestroy = -1;
    ASSERT_TRUE(SetWindowSubclass(folder.view, NoteRecordAtDestroy, 1,
                                  reinterpret_cast<DWORD_PTR>(&recordAtDestroy)));
    EXPECT_TRUE(DestroyWindow(folder.view));
    EXPECT_EQ(recordAtDestroy, 0);
    EXPECT_EQ(Record(), nullptr);
}

TEST_F(WindowHooksTest, DestroyingAnythingButTheViewKeepsTheRecord) {
    FolderWindow& folder = NewFolder();
    const HWND tree = folder.tree;
    EXPECT_TRUE(DestroyWindow(tree));
    EXPECT_FALSE(DestroyWindow(nullptr));
    // Keep() is given a window that is destroyed at once; TearDown passes over it because it asks
    // IsWindow first.
    EXPECT_TRUE(DestroyWindow(Keep(CreateTestWindow(L"FrostvanePane", nullptr))));
    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(Record()->Tree(), tree) << "a destroyed tree stays recorded";
    EXPECT_EQ(Record()->View(), folder.view);
}

// The view of such a record is null, so comparing the destroyed handle with the recorded view
// would match on DestroyWindow(nullptr) and erase a live record. The null case has to be kept
// apart.
TEST_F(WindowHooksTest, ATreeOnlyRecordSurvivesDestroyWindowOfNull) {
    NewFolder(/*view=*/false, /*tree=*/true);
    EXPECT_FALSE(DestroyWindow(nullptr));
    EXPECT_NE(Record(), nullptr);
}

bool IsLayeredWithFullAlpha(HWND window) {
    if ((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED) == 0) {
        return false;
    }
    // Each starting value differs from the expected one, so a match proves that the call wrote it.
    // The call fails for a layered window whose attributes were never set through
    // SetLayeredWindowAttributes, and that counts as not layered here.
    COLORREF key = 1;
    BYTE alpha = 0;
    DWORD flags = 0;
    return GetLayeredWindowAttributes(window, &key, &alpha, &flags) && key == 0 && alpha == 255 &&
           flags == LWA_ALPHA;
}

// The state of the creating thread: no record, a folder window at an ordinary location, or one
// inside the Control Panel.
enum class Thread { Untracked, Tracked, ControlPanel };

struct EditCase {
    const char* name;
    const wchar_t* className;
    bool other;
    Thread thread;
    bool layered;
};

// Unlike the view's class, the edit's class is accepted as "Edit" and as "EDIT". Names that merely
// contain the word are not.
const EditCase editCases[] = {
    {"Edit on a tracked thread", L"Edit", false, Thread::Tracked, true},
    {"EDIT on a tracked thread", L"EDIT", true, Thread::Tracked, true},
    {"Edit on an untracked thread", L"Edit", false, Thread::Untracked, false},
    {"EDIT on an untracked thread", L"EDIT", true, Thread::Untracked, false},
    {"Edit in the Control Panel", L"Edit", false, Thread::ControlPanel, false},
    {"xedit", L"xedit", false, Thread::Tracked, false},
    {"edits", L"edits", false, Thread::Tracked, false},
    {"RichEdit", L"RichEdit", false, Thread::Tracked, false},
};

TEST_F(WindowHooksTest, EditControlsBecomeLayeredOnlyOnATrackedThreadOutsideTheControlPanel) {
    for (const EditCase& c : editCases) {
        SCOPED_TRACE(c.name);
        Forget();
        // The edit is put into this bare frame, outside any recorded tab, so the outcome depends
        // on the thread's record alone.
        const HWND frame = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
        if (c.thread != Thread::Untracked) {
            NewFolder();
            ASSERT_NE(Record(), nullptr);
            if (c.thread == Thread::ControlPanel) {
                // The location goes on past the Control Panel's own identifier, so pages inside it
                // must be recognised as well as its root.
                Record()->SetLocation(
                    L"::{26EE0668-A00A-44D7-9371-BEB064C98683}\\0\\::{7B81BE6A-"
                    L"CE2B-4676-A29E-EB907A5126C5}");
            } else {
                Record()->SetLocation(L"C:\\Windows");
            }
        }
        const HWND edit = CreateWindowExW(0, c.className, L"text", WS_CHILD | WS_VISIBLE, 0, 0, 80,
                                          20, frame, nullptr, InstanceFor(c.other), nullptr);
        ASSERT_NE(edit, nullptr);
        wchar_t name[64];
        GetClassNameW(edit, name, 64);
        // Confirms that the window has the exact spelling under test, and not a class found under
        // the same name in another case.
        ASSERT_STREQ(name, c.className);
        EXPECT_EQ(IsLayeredWithFullAlpha(edit), c.layered);
        // The helper also returns false for a window that is layered with other attributes, so the
        // bare style is checked separately.
        if (!c.layered) {
            EXPECT_EQ(GetWindowLongW(edit, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
        }
    }
}

// How many times the frame extends itself when it is resized.
int ExtensionsAtResize(HWND frame, BackdropLog& log) {
    // Discards what earlier steps logged, so that only the resize is counted. SendMessageW returns
    // after the frame has handled WM_SIZE, so the log is complete when it is read.
    log.Take();
    SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
    int extensions = 0;
    for (const std::string& line : log.Take()) {
        // Counts only lines that begin with "extend"; the word further along a line does not
        // match.
        extensions += line.rfind("extend", 0) == 0;
    }
    return extensions;
}

TEST_F(WindowHooksTest, TheFrameIsSubclassedFromBuild22500) {
    for (int build : {22499, 22500}) {
        SCOPED_TRACE(build);
        UseBuild(build);
        BackdropLog log;
        FolderWindow& folder = NewFolder();
        EXPECT_FALSE(log.Take().empty()) << "the backdrop is applied on every build";
        EXPECT_EQ(ExtensionsAtResize(folder.frame, log), build >= 22500 ? 1 : 0);
        // A second view installs the subclass again in place of the first.
        folder.CreateView();
        // Still 1 and not 2 on build 22500: a subclass added twice would extend the frame twice
        // for each resize.
        EXPECT_EQ(ExtensionsAtResize(folder.frame, log), build >= 22500 ? 1 : 0);
    }
}

// The caller sees the last error that the unhooked CreateWindowExW left, whatever the
// detour did afterwards.
TEST_F(WindowHooksTest, TheCallerSeesTheCreationsOwnLastError) {
    // Made without a view, so that the windows created below are the first views in its defView.
    FolderWindow& folder = NewFolder(/*view=*/false, /*tree=*/false);
    const auto unhooked = Unhooked<HookCreateWindowExW>();
    // If both pointers were the same, the test would compare a function with itself and prove
    // nothing.
    ASSERT_NE(reinterpret_cast<void*>(unhooked), reinterpret_cast<void*>(::CreateWindowExW));
    for (const wchar_t* className : {L"FrostvaneNoSuchClass", L"DirectUIHWND"}) {
        SCOPED_TRACE(testing::Message() << (className[0] == L'F' ? "failing" : "view"));
        auto create = [&](decltype(unhooked) function) {
            // A marker set beforehand, because a successful creation need not touch the last
            // error. GetLastError is then read before Keep() or anything else can change it.
            SetLastError(0x2345);
            const HWND window = function(0, className, L"", WS_CHILD, 0, 0, 10, 10, folder.defView,
                                         nullptr, TestInstance(), nullptr);
            const DWORD error = GetLastError();
            if (window) {
                Keep(window);
            }
            return std::make_pair(window != nullptr, error);
        };
        const auto expected = create(unhooked);
        // Clears the thread, so that a record found afterwards can only come from the hooked
        // creation.
        Forget();
        const auto seen = create(::CreateWindowExW);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(Record() != nullptr, expected.first) << "only a created view is recorded";
    }
}

// Folder windows opened while Frostvane is switched off, or while the desktop has high
// contrast or transparency effects off, stay as Explorer paints them: their views recorded
// as left alone, no backdrop, no frame extension, no layered edits; the settings subclass
// follows them so that they can be restyled later. A window opened before keeps its record.
// The desktop's state is the prefix's own (transparency effects off in the registry), read
// as the frame becomes known.
TEST_F(WindowHooksTest, WindowsOpenedWhileRestylingIsOffAreLeftAlone) {
    const struct {
        const char* name;
        bool enabled;
        bool transparency;
        bool restyled;
    } cases[] = {
        {"on", true, true, true},
        {"switched off", false, true, false},
        {"transparency off", true, false, false},
        {"both", false, false, false},
    };
    const ScopedPersonalizeValue transparency(L"EnableTransparency");
    for (int build : {19045, 22621}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << build);
            Forget();
            BuildNumber = build;
            Settings.enabled = true;
            transparency.Set(1);
            FolderWindow& before = NewFolder();
            Settings.enabled = c.enabled;
            transparency.Set(c.transparency ? 1 : 0);
            ASSERT_NE(Record(), nullptr);
            EXPECT_EQ(Record()->View(), before.view) << "a window opened before keeps its record";
            Forget();

            BackdropLog log;
            FolderWindow& folder = NewFolder();
            ASSERT_NE(Record(), nullptr);
            EXPECT_EQ(Record()->Restyled(), c.restyled);
            EXPECT_EQ(log.Windows().empty(), !c.restyled) << "the backdrop";
            EXPECT_EQ(ExtensionsAtResize(folder.frame, log), c.restyled && build >= 22500 ? 1 : 0);
            const HWND edit = CreateWindowExW(0, L"Edit", L"text", WS_CHILD, 0, 0, 80, 20,
                                              folder.tab, nullptr, TestInstance(), nullptr);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(IsLayeredWithFullAlpha(edit), c.restyled);
            EXPECT_NE(RemoveWindowSubclass(folder.frame, SettingsSubclassProc, 0), FALSE);
        }
    }
    Settings.enabled = true;
    Settings.systemAllowsBackdrop = true;
}

// A location of [exclude] keeps Explorer's colours as the Control Panel does: the thread
// counts as excluded, its edits stay plain.
TEST_F(WindowHooksTest, AnExcludedLocationKeepsExplorersColours) {
    FolderWindow& folder = NewFolder();
    ASSERT_NE(Record(), nullptr);
    // An entry covers the folder it names and what lies below it: C:\Windows\System32 is excluded
    // through C:\Windows, while C:\Users\Public matches neither entry.
    UseConfig("[exclude]\r\nsystem=C:\\Windows\r\nother=D:\\Games\r\n");
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\Windows", true},
        {L"C:\\Windows\\System32", true},
        {L"D:\\Games\\Saves", true},
        {L"C:\\Users\\Public", false},
        {L"", false},
    };
    for (const auto& [location, excluded] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(location)));
        // The same entry is moved from place to place, so an answer kept for the previous location
        // must not be given for the new one.
        Record()->SetLocation(location);
        EXPECT_EQ(IsExcludedThread(), excluded);
        const HWND edit = CreateWindowExW(0, L"Edit", L"text", WS_CHILD, 0, 0, 80, 20, folder.tab,
                                          nullptr, TestInstance(), nullptr);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(IsLayeredWithFullAlpha(edit), !excluded);
    }
    // TearDown does not remove config.ini, so the test does it here. The location set next was
    // excluded a moment ago, which shows that the emptied list has taken effect.
    UseConfig("");
    Record()->SetLocation(L"C:\\Windows");
    EXPECT_FALSE(IsExcludedThread());
}

// The answer kept beside a tab's location follows a change of the [exclude] list alone, in
// either direction, while the tab stays where it is.
TEST_F(WindowHooksTest, AKeptExclusionFollowsTheListAlone) {
    NewFolder();
    ASSERT_NE(Record(), nullptr);
    // Set once and not touched again: a change in the answers below can only come from the list.
    Record()->SetLocation(L"C:\\Windows\\System32");
    UseConfig("");
    EXPECT_FALSE(IsExcludedThread());
    UseConfig("[exclude]\r\nsystem=C:\\Windows\r\n");
    EXPECT_TRUE(IsExcludedThread());
    // Asked twice with nothing changed in between, so that a kept answer is checked as well as a
    // fresh one.
    EXPECT_TRUE(IsExcludedThread());
    // The list is not empty this time but names another folder, so the kept answer has to give way
    // to the new contents and not just to the list's absence.
    UseConfig("[exclude]\r\nother=D:\\Games\r\n");
    EXPECT_FALSE(IsExcludedThread());
    UseConfig("");
    EXPECT_FALSE(IsExcludedThread());
}

}  // namespace
