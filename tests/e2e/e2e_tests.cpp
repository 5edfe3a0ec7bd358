// The whole road of a folder window: Frostvane.dll registered by Wine's regsvr32, created by
// the stand-in explorer.exe through COM on each window's own thread, and the frames that the
// stand-in painted read back pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "frame_file.h"
#include "standin_run.h"
#include "view_layout.h"

namespace {

const wchar_t kControlPanel[] = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";
const wchar_t kFolder[] = L"C:\\users\\Public";
constexpr int kItems = 12;
// Two windows at once: a folder and the Control Panel.
const std::wstring kTwoWindows = L"--items 12 --paints 3 --open \"C:\\users\\Public\" --open \"" +
                                 std::wstring(kControlPanel) + L"\"";

std::wstring Hex(uint32_t value) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08x", value);
    return text;
}

// Pixels of `rect` for which `bad` holds, as "x,y=ARGB" for the first few, or empty.
std::wstring Offenders(const Frame& frame, RECT rect, const std::function<bool(int, int)>& bad) {
    std::wstring found;
    int count = 0;
    for (int y = std::max<int>(0, rect.top); y < std::min<int>(frame.height, rect.bottom); ++y) {
        for (int x = std::max<int>(0, rect.left); x < std::min<int>(frame.width, rect.right); ++x) {
            if (bad(x, y) && count++ < 4) {
                found += std::to_wstring(x) + L"," + std::to_wstring(y) + L"=" +
                         Hex(frame.At(x, y)) + L" ";
            }
        }
    }
    return count ? found + L"(" + std::to_wstring(count) + L" pixels)" : L"";
}

std::wstring NotBlack(const Frame& frame, RECT rect) {
    return Offenders(frame, rect, [&](int x, int y) { return frame.At(x, y) != 0; });
}

// Over the part of `rect` that both frames have (a frame extended into the caption strip
// has a taller client area).
std::wstring NotAsBefore(const Frame& frame, const Frame& before, RECT rect) {
    rect.right = std::min<LONG>(rect.right, std::min(frame.width, before.width));
    rect.bottom = std::min<LONG>(rect.bottom, std::min(frame.height, before.height));
    return Offenders(frame, rect, [&](int x, int y) { return frame.At(x, y) != before.At(x, y); });
}

int PixelsWithAlpha(const Frame& frame, RECT rect) {
    int count = 0;
    for (int y = rect.top; y < rect.bottom && y < frame.height; ++y) {
        for (int x = rect.left; x < rect.right && x < frame.width; ++x) {
            count += AlphaOf(frame.At(x, y)) != 0;
        }
    }
    return count;
}

// Regions of the view that hold no text.
struct ViewRegions {
    ViewLayout layout;
    explicit ViewRegions(const Frame& view) : layout(view.width, view.height, kItems) {}
    // The command bar right of its label and left of the search box.
    RECT CommandBar() const {
        return {layout.labelWidth, ScaledToSystem(2), layout.width - layout.searchWidth,
                layout.commandHeight - ScaledToSystem(2)};
    }
    RECT Band() const { return layout.Rebar(); }
    // A header column right of its title.
    RECT HeaderColumn(int column) const {
        RECT cell = layout.HeaderColumn(column);
        cell.left = layout.HeaderTitle(column).right;
        cell.right -= ScaledToSystem(2);
        return cell;
    }
    // Below the last item.
    RECT EmptyItems() const {
        RECT area = layout.ItemArea();
        area.top = layout.ItemRow(kItems - 1).bottom;
        return area;
    }
    // The gap between two texts of the selected item.
    RECT SelectionGap() const {
        const RECT left = layout.ItemCell(ViewLayout::kSelectedItem, 0);
        const RECT right = layout.ItemCell(ViewLayout::kSelectedItem, 1);
        return {left.right, left.top, right.left, left.bottom};
    }
};

// The height in a "client=WxH" value.
int HeightOf(const std::wstring& size) {
    const size_t x = size.find(L'x');
    return x == std::wstring::npos ? -1 : std::stoi(size.substr(x + 1));
}

RECT TreeBackground(const Frame& tree) {
    return {0, ScaledToSystem(150), tree.width, tree.height};
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dll_ = InstallDllCopy(WorkDirectory() + L"\\dll");
        // Without the DLL registered: the pictures every other run is compared with.
        Regsvr32(dll_.path, true);
        baseline_ = RunStandin(L"baseline", kTwoWindows);
    }
    static void TearDownTestSuite() { Regsvr32(dll_.path, true); }

    void SetUp() override {
        ASSERT_EQ(baseline_.exitCode, 0u);
        ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
        WriteTextFile(dll_.directory + L"\\config.ini", "");
        DeleteFileW((dll_.directory + L"\\config.ini").c_str());
    }
    void TearDown() override { Regsvr32(dll_.path, true); }

    static InstalledDll dll_;
    static StandinResult baseline_;
};

InstalledDll EndToEnd::dll_;
StandinResult EndToEnd::baseline_;

TEST_F(EndToEnd, WithoutTheDllRegisteredNothingChanges) {
    // The baseline run had no helper object to create, and nothing in it was hooked.
    EXPECT_EQ(baseline_.Value(L"objects", {L"window=0"}, L"count"), L"0");
    for (const std::wstring& line : baseline_.Lines(L"entry ")) {
        EXPECT_NE(line.find(L"changed=0"), std::wstring::npos) << line;
    }
    EXPECT_TRUE(baseline_.Lines(L"backdrop").empty());
    // Explorer's own colours: a white view and tree, no alpha anywhere.
    const Frame view = baseline_.LoadFrame(0, L"view");
    const Frame tree = baseline_.LoadFrame(0, L"tree");
    ASSERT_FALSE(view.Empty());
    ASSERT_FALSE(tree.Empty());
    const ViewRegions regions(view);
    EXPECT_EQ(view.At(10, regions.EmptyItems().top + 5), 0x00FFFFFFu);
    EXPECT_EQ(tree.At(10, tree.height - 10), 0x00FFFFFFu);
    EXPECT_EQ(PixelsWithAlpha(view, {0, 0, view.width, view.height}), 0);
    EXPECT_EQ(baseline_.Value(L"state", {L"window=0"}, L"search-layered"), L"0");
}

struct Band {
    int build;
    // The backdrop calls the folder's frame receives, each a part of one log line.
    std::vector<std::vector<std::wstring>> backdrop;
    bool frameSubclassed;
};

class EndToEndBands : public EndToEnd, public ::testing::WithParamInterface<Band> {};

TEST_P(EndToEndBands, FolderWindowsShowTheBackdropAndControlPanelKeepsItsColours) {
    const Band& band = GetParam();
    const BuildNumberOverride build(band.build);
    const StandinResult run = RunStandin(L"band" + std::to_wstring(band.build), kTwoWindows);
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.Value(L"objects", {L"window=0"}, L"count"), L"1");
    EXPECT_EQ(run.Lines(L"object", {L"create=0x00000000", L"setsite=0x00000000"}).size(), 2u);
    // The first creation hooked the functions the stand-in watches.
    EXPECT_EQ(run.Lines(L"entry ", {L"changed=1"}).size(), run.Lines(L"entry ").size());
    EXPECT_FALSE(run.Lines(L"entry ").empty());
    // Each object connected one sink to its browser and dropped it again at the end.
    for (const wchar_t* window : {L"window=0", L"window=1"}) {
        EXPECT_EQ(run.Lines(L"closed", {window, L"advise=1 unadvise=1 sinks=0"}).size(), 1u);
    }

    // The backdrop, on every frame: the folder's and the Control Panel's alike.
    for (const wchar_t* window : {L"window=0 ", L"window=1 "}) {
        for (std::vector<std::wstring> parts : band.backdrop) {
            parts.insert(parts.begin(), window);
            std::wstring shown;
            for (const auto& part : parts) {
                shown += part + L" | ";
            }
            EXPECT_FALSE(run.Lines(L"backdrop", parts).empty()) << "no backdrop line " << shown;
        }
        // A new window has nothing of a backdrop to undo: no call puts a part back.
        for (const wchar_t* undo :
             {L"accent state=0 ", L"attribute=1029 value=0x00000000",
              L"attribute=35 value=0xffffffff", L"blurbehind flags=1 enable=0",
              L"attribute=38 value=0x00000000"}) {
            EXPECT_EQ(run.Lines(L"backdrop", {window, undo}).size(), 0u) << undo;
        }
    }
    const int clientHeight = HeightOf(run.Value(L"state", {L"window=0"}, L"client"));
    const int plainHeight = HeightOf(baseline_.Value(L"state", {L"window=0"}, L"client"));
    if (band.frameSubclassed) {
        EXPECT_GT(clientHeight, plainHeight) << "the caption strip should be client area";
    } else {
        EXPECT_EQ(clientHeight, plainHeight);
    }

    // The folder window: view, tree and the chosen theme parts black, text with alpha.
    const Frame view = run.LoadFrame(0, L"view");
    const Frame tree = run.LoadFrame(0, L"tree");
    const Frame viewBefore = baseline_.LoadFrame(0, L"view");
    ASSERT_EQ(view.width, viewBefore.width);
    const ViewRegions regions(view);
    EXPECT_EQ(NotBlack(view, regions.EmptyItems()), L"");
    EXPECT_EQ(NotBlack(view, regions.CommandBar()), L"");
    EXPECT_EQ(NotBlack(view, regions.Band()), L"");
    for (int column : {0, 1, 2}) {
        EXPECT_EQ(NotBlack(view, regions.HeaderColumn(column)), L"") << "header column " << column;
    }
    // A header state outside the suppressed ones is drawn as before.
    EXPECT_EQ(NotAsBefore(view, viewBefore, regions.HeaderColumn(3)), L"");
    EXPECT_EQ(NotBlack(tree, TreeBackground(tree)), L"");
    EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"tree-bkcolor"), L"0x00000000");
    EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"items-colour"), L"0x000000");
    // The selection's pattern fill comes out translucent.
    const RECT gap = regions.SelectionGap();
    EXPECT_EQ(AlphaOf(view.At(gap.left + 2, gap.top + 5)), 200u)
        << Hex(view.At(gap.left + 2, gap.top + 5));
    // DrawTextW, DrawTextExW and DrawThemeTextEx: glyphs with alpha, in every item.
    for (int item = 0; item < kItems; ++item) {
        for (int column : {0, 1, 3}) {
            const RECT cell = regions.layout.ItemCell(item, column);
            EXPECT_GT(PixelsWithAlpha(view, cell), 8) << "item " << item << " column " << column;
            EXPECT_EQ(PixelsWithAlpha(viewBefore, cell), 0);
        }
    }
    EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"search-layered"), L"1");

    // The Control Panel: its own colours, theme parts and fills stay; its text gets alpha
    // (ExtTextOutW included); the tree is black as in every folder window.
    const Frame panel = run.LoadFrame(1, L"view");
    const Frame panelBefore = baseline_.LoadFrame(1, L"view");
    const Frame panelTree = run.LoadFrame(1, L"tree");
    ASSERT_EQ(panel.width, panelBefore.width);
    EXPECT_EQ(NotAsBefore(panel, panelBefore, regions.EmptyItems()), L"");
    EXPECT_EQ(NotAsBefore(panel, panelBefore, regions.CommandBar()), L"");
    for (int column = 0; column < ViewLayout::kColumns; ++column) {
        EXPECT_EQ(NotAsBefore(panel, panelBefore, regions.HeaderColumn(column)), L"")
            << "header column " << column;
    }
    EXPECT_EQ(NotAsBefore(panel, panelBefore, gap), L"");
    for (int column = 0; column < ViewLayout::kColumns; ++column) {
        const RECT cell = regions.layout.ItemCell(0, column);
        EXPECT_GT(PixelsWithAlpha(panel, cell), 8) << "column " << column;
    }
    EXPECT_EQ(NotBlack(panelTree, TreeBackground(panelTree)), L"");
    EXPECT_EQ(run.Value(L"state", {L"window=1"}, L"items-colour"), L"0xffffff");
    EXPECT_EQ(run.Value(L"state", {L"window=1"}, L"search-layered"), L"0");
}

INSTANTIATE_TEST_SUITE_P(
    Builds, EndToEndBands,
    ::testing::Values(
        // Windows 10: blur through the accent policy (no config.ini: blur, untinted).
        Band{19045, {{L"accent state=3 flags=0 color=0x00000000"}}, false},
        // Windows 11 21H2: the same accent.
        Band{22000, {{L"accent state=3 flags=0 color=0x00000000"}}, false},
        // Windows 11 22H2: acrylic by default, the frame extended over the whole window.
        Band{22621,
             {{L"extend left=0 right=0 top=" + std::to_wstring(ScaledToSystem(600)) + L" bottom=0"},
              {L"blurbehind flags=1 enable=1"},
              {L"attribute=38 value=0x00000003"}},
             true}),
    [](const ::testing::TestParamInfo<Band>& info) {
        return "Build" + std::to_string(info.param.build);
    });

TEST_F(EndToEnd, ChangedConfigReachesTheNextWindowOpened) {
    const BuildNumberOverride build(22621);
    const std::wstring mica = WorkDirectory() + L"\\mica.ini";
    const std::wstring tinted = WorkDirectory() + L"\\tinted.ini";
    ASSERT_TRUE(WriteTextFile(mica, "[config]\r\neffect=2\r\n"));
    ASSERT_TRUE(WriteTextFile(
        tinted, "[config]\r\neffect=1\r\n[blend]\r\nr=10\r\ng=20\r\nb=30\r\na=128\r\n"));
    // One process, three windows one after another; the file changes between them.
    const StandinResult run =
        RunStandin(L"config",
                   L"--sequential --items 4 --paints 2 --open a --open b --open c "
                   L"--config \"1=" +
                       mica + L"\" --config \"2=" + tinted + L"\"");
    ASSERT_EQ(run.exitCode, 0u);
    // First window: no file, acrylic untinted; nothing to undo on a new window.
    EXPECT_FALSE(run.Lines(L"backdrop window=0", {L"attribute=38 value=0x00000003"}).empty());
    EXPECT_TRUE(run.Lines(L"backdrop window=0", {L"attribute=1029"}).empty());
    // Second: Mica.
    EXPECT_FALSE(run.Lines(L"backdrop window=1", {L"attribute=1029 value=0x00000001"}).empty());
    // The system backdrop type only ever put back to the system's choice.
    const auto typeSet = [&](const wchar_t* window) {
        return run.Lines(window, {L"attribute=38"}).size() -
               run.Lines(window, {L"attribute=38 value=0x00000000"}).size();
    };
    EXPECT_EQ(typeSet(L"backdrop window=1"), 0u);
    // Third: acrylic with the tint, alpha 128 over (10, 20, 30).
    EXPECT_FALSE(
        run.Lines(L"backdrop window=2", {L"accent state=4 flags=3 color=0x801e140a"}).empty());
    EXPECT_FALSE(run.Lines(L"backdrop window=2", {L"extend left=-1 right=0"}).empty());
    EXPECT_EQ(typeSet(L"backdrop window=2"), 0u);
}

TEST_F(EndToEnd, WindowOpenedWithEscapeHeldIsUntouched) {
    const BuildNumberOverride build(22621);
    // Escape at the first window of the process: no start-up. The next window runs it.
    const StandinResult run =
        RunStandin(L"escape",
                   L"--sequential --items 12 --paints 3 --escape 0 --open \"C:\\users\\Public\" "
                   L"--open \"C:\\users\\Public\"");
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.Value(L"objects", {L"window=0"}, L"escape"), L"1");
    EXPECT_TRUE(run.Lines(L"backdrop window=0").empty());
    const Frame before = baseline_.LoadFrame(0, L"view");
    const Frame view = run.LoadFrame(0, L"view");
    ASSERT_EQ(view.width, before.width);
    EXPECT_EQ(NotAsBefore(view, before, {0, 0, view.width, view.height}), L"");
    const Frame treeBefore = baseline_.LoadFrame(0, L"tree");
    const Frame tree = run.LoadFrame(0, L"tree");
    EXPECT_EQ(NotAsBefore(tree, treeBefore, {0, 0, tree.width, tree.height}), L"");
    EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"search-layered"), L"0");

    // The second window is Frostvane's.
    EXPECT_FALSE(run.Lines(L"backdrop window=1").empty());
    const Frame second = run.LoadFrame(1, L"view");
    EXPECT_EQ(NotBlack(second, ViewRegions(second).EmptyItems()), L"");
    EXPECT_EQ(run.Value(L"state", {L"window=1"}, L"search-layered"), L"1");
}

// A folder window's thread that ends with the window open (the system destroys its windows,
// through no DestroyWindow call of the thread): the next thread that gets its id, with the
// DLL's thread library calls disabled, is a thread like any other.
TEST_F(EndToEnd, AThreadEndedWithItsWindowOpenLeavesNothingToTheNextWithItsId) {
    const BuildNumberOverride build(22621);
    const StandinResult run = RunStandin(
        L"reuse", L"--items 4 --paints 1 --reuse-threads 5000 --open \"C:\\users\\Public\"");
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.Value(L"objects", {L"window=0"}, L"count"), L"1");
    ASSERT_EQ(run.Value(L"reuse", {}, L"opened"), L"1");
    if (run.Value(L"reuse", {}, L"reused") != L"1") {
        GTEST_SKIP() << "no thread id was handed out twice";
    }
    EXPECT_EQ(run.Value(L"reuse", {}, L"layered"), L"0") << "an edit of the later thread";
    EXPECT_EQ(run.Value(L"reuse", {}, L"patblt-alpha"), L"0") << "a PatBlt of the later thread";
}

}  // namespace

namespace {

// Three tabs of one frame on one thread (a folder, the Control Panel, another folder): two
// and three tabs at once, every switch between three, navigations of older tabs, tabs opened
// behind the shown one, and every order of closing three.
const wchar_t* const kTabLocations[] = {
    L"C:\\users\\Public", L"::{26EE0668-A00A-44D7-9371-BEB064C98683}", L"C:\\windows"};
const wchar_t kTabScript[] =
    L"o0 o1 s0 s1 c0 c1 "              // two tabs, the first opened closed first
    L"o1 o0 c0 c1 "                    // two tabs, the newest closed first
    L"o0 o1 o2 s0 s1 s2 s0 s2 s1 s0 "  // every switch between three
    L"n0=1 s1 n0=0 n1=2 n1=1 "         // older tabs navigate
    L"c0 c1 c2 o0 o1 o2 c0 c2 c1 o0 o1 o2 c1 c0 c2 o0 o1 o2 c1 c2 c0 "
    L"o0 o1 o2 c2 c0 c1 o0 o1 o2 c2 c1 c0 "  // every order of closing three
    L"o1 b0 b2 s2 c1 c2 c0";                 // tabs opened behind the shown one

std::wstring TabArguments() {
    std::wstring arguments = L"--items 12 --paints 1 --size 640x420";
    for (const wchar_t* location : kTabLocations) {
        arguments += L" --open \"" + std::wstring(location) + L"\"";
    }
    return arguments + L" --tabs \"" + kTabScript + L"\"";
}

// What each tab shows after each step of kTabScript, from the script itself.
struct TabState {
    int tab;
    int location;  // index into kTabLocations
};
std::vector<std::vector<TabState>> ReplayTabScript() {
    std::vector<std::vector<TabState>> steps;
    int location[3] = {-1, -1, -1};
    const std::wstring script = kTabScript;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find(L' ', start);
        end = end == std::wstring::npos ? script.size() : end;
        const std::wstring step = script.substr(start, end - start);
        start = end + 1;
        if (step.empty()) {
            continue;
        }
        const int tab = step[1] - L'0';
        switch (step[0]) {
            case L'o':
            case L'b':
                location[tab] = tab;
                break;
            case L'c':
                location[tab] = -1;
                break;
            case L'n':
                location[tab] = step[3] - L'0';
                break;
            default:
                break;
        }
        std::vector<TabState> open;
        for (int t = 0; t < 3; ++t) {
            if (location[t] >= 0) {
                open.push_back({t, location[t]});
            }
        }
        steps.push_back(open);
    }
    return steps;
}

class EndToEndTabs : public EndToEnd {
protected:
    static void SetUpTestSuite() {
        EndToEnd::SetUpTestSuite();
        tabsBaseline_ = RunStandin(L"tabs-baseline", TabArguments());
    }
    static StandinResult tabsBaseline_;
};

StandinResult EndToEndTabs::tabsBaseline_;

TEST_F(EndToEndTabs, EveryTabKeepsItsOwnLookAfterEverySwitchAndClose) {
    ASSERT_EQ(tabsBaseline_.exitCode, 0u);
    const BuildNumberOverride build(22621);
    const StandinResult run = RunStandin(L"tabs", TabArguments());
    ASSERT_EQ(run.exitCode, 0u);
    const auto steps = ReplayTabScript();
    ASSERT_EQ(run.Lines(L"tabstep", {L"ok=1"}).size(), steps.size());
    EXPECT_TRUE(run.Lines(L"tabstep", {L"ok=0"}).empty());

    for (size_t k = 0; k < steps.size(); ++k) {
        for (const TabState& state : steps[k]) {
            SCOPED_TRACE(testing::Message()
                         << "step " << k << ", tab " << state.tab << " at "
                         << testing::PrintToString(std::wstring(kTabLocations[state.location])));
            const Frame view = run.LoadTabFrame(state.tab, int(k), L"view");
            const Frame tree = run.LoadTabFrame(state.tab, int(k), L"tree");
            ASSERT_FALSE(view.Empty()) << "the tab was not painted when shown";
            ASSERT_FALSE(tree.Empty());
            const ViewRegions regions(view);
            // The tree is black in every tab, the Control Panel's included.
            EXPECT_EQ(NotBlack(tree, TreeBackground(tree)), L"");
            // Text keeps per-pixel alpha in every tab.
            for (int column : {0, 1, 3}) {
                EXPECT_GT(PixelsWithAlpha(view, regions.layout.ItemCell(0, column)), 8)
                    << "column " << column;
            }
            if (state.location != 1) {
                EXPECT_EQ(NotBlack(view, regions.EmptyItems()), L"");
                EXPECT_EQ(NotBlack(view, regions.CommandBar()), L"");
                EXPECT_EQ(NotBlack(view, regions.Band()), L"");
                for (int column : {0, 1, 2}) {
                    EXPECT_EQ(NotBlack(view, regions.HeaderColumn(column)), L"")
                        << "header column " << column;
                }
                const RECT gap = regions.SelectionGap();
                EXPECT_EQ(AlphaOf(view.At(gap.left + 2, gap.top + 5)), 200u);
                continue;
            }
            // The Control Panel tab: as Explorer paints it, outside its text.
            const Frame before = tabsBaseline_.LoadTabFrame(state.tab, int(k), L"view");
            ASSERT_EQ(view.width, before.width);
            EXPECT_EQ(NotAsBefore(view, before, regions.EmptyItems()), L"");
            EXPECT_EQ(NotAsBefore(view, before, regions.CommandBar()), L"");
            for (int column = 0; column < ViewLayout::kColumns; ++column) {
                EXPECT_EQ(NotAsBefore(view, before, regions.HeaderColumn(column)), L"")
                    << "header column " << column;
            }
            EXPECT_EQ(NotAsBefore(view, before, regions.SelectionGap()), L"");
        }
    }
    // The theme colour and the search box follow each tab's own location.
    for (const std::wstring& line : run.Lines(L"state")) {
        const bool controlPanel = line.find(kTabLocations[1]) != std::wstring::npos;
        EXPECT_NE(line.find(controlPanel ? L"items-colour=0xffffff" : L"items-colour=0x000000"),
                  std::wstring::npos)
            << line;
        EXPECT_NE(line.find(controlPanel ? L"search-layered=0" : L"search-layered=1"),
                  std::wstring::npos)
            << line;
    }
    // Each tab's object connected one sink to the tab's own browser, and dropped it.
    const size_t opens = run.Lines(L"objects", {L"count=1"}).size();
    EXPECT_EQ(run.Lines(L"closed", {L"advise=1 unadvise=1 sinks=0"}).size(), opens);
    EXPECT_EQ(run.Lines(L"closed").size(), opens);
}

// A tab that navigates to the location it shows gets a new view: an excluded location (the
// Control Panel, a folder in [exclude]) keeps Explorer's colours after each such navigation.
TEST_F(EndToEnd, ATabNavigatedToWhereItIsStaysExcluded) {
    const BuildNumberOverride build(22621);
    const struct {
        const char* name;
        const wchar_t* location;
        const char* config;
    } cases[] = {
        {"the Control Panel", kControlPanel, ""},
        {"a folder in [exclude]", kFolder, "[exclude]\r\npublic=C:\\users\\Public\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring config = dll_.directory + L"\\config.ini";
        DeleteFileW(config.c_str());
        if (*c.config) {
            ASSERT_TRUE(WriteTextFile(config, c.config));
        }
        const StandinResult run = RunStandin(
            L"same-location", L"--items 12 --paints 1 --size 640x420 --open \"" +
                                  std::wstring(c.location) + L"\" --tabs \"o0 n0=0 n0=0\"");
        ASSERT_EQ(run.exitCode, 0u);
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            const Frame view = run.LoadTabFrame(0, step, L"view");
            ASSERT_FALSE(view.Empty());
            const RECT empty = ViewRegions(view).EmptyItems();
            ASSERT_GT(empty.bottom - empty.top, 0);
            EXPECT_EQ(Offenders(view, empty, [&](int x, int y) { return view.At(x, y) == 0; }),
                      L"");
        }
        DeleteFileW(config.c_str());
    }
}

// The bytes of every frame file a run wrote, by file name.
std::vector<std::pair<std::wstring, std::string>> FrameFiles(const StandinResult& run) {
    std::vector<std::pair<std::wstring, std::string>> files;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((run.dir + L"\\*.bmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        std::string bytes;
        HANDLE file = CreateFileW((run.dir + L"\\" + found.cFileName).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char chunk[65536];
            DWORD read = 0;
            while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) {
                bytes.append(chunk, read);
            }
            CloseHandle(file);
        }
        files.emplace_back(found.cFileName, bytes);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(files.begin(), files.end());
    return files;
}

// Text taken from what earlier drawings kept draws the frames that text drawn afresh every
// time draws (FROSTVANE_TEXT_CACHE=off), byte for byte, over both scripts: two windows
// painted three times, and the tab script's switches, navigations and closes.
TEST_F(EndToEndTabs, KeptTextDrawsTheFramesOfTextDrawnAfresh) {
    const BuildNumberOverride build(22621);
    size_t frames = 0;
    for (const auto& [name, arguments] :
         {std::pair<std::wstring, std::wstring>{L"windows", kTwoWindows},
          std::pair<std::wstring, std::wstring>{L"tabs", TabArguments()}}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const StandinResult kept = RunStandin(L"kept-" + name, arguments);
        SetEnvironmentVariableW(L"FROSTVANE_TEXT_CACHE", L"off");
        const StandinResult afresh = RunStandin(L"afresh-" + name, arguments);
        SetEnvironmentVariableW(L"FROSTVANE_TEXT_CACHE", nullptr);
        ASSERT_EQ(kept.exitCode, 0u);
        ASSERT_EQ(afresh.exitCode, 0u);
        EXPECT_EQ(kept.Value(L"objects", {}, L"count"), L"1");
        const auto keptFrames = FrameFiles(kept);
        const auto afreshFrames = FrameFiles(afresh);
        ASSERT_EQ(keptFrames.size(), afreshFrames.size());
        ASSERT_GT(keptFrames.size(), 4u);
        for (size_t i = 0; i < keptFrames.size(); ++i) {
            EXPECT_EQ(keptFrames[i].first, afreshFrames[i].first);
            EXPECT_TRUE(keptFrames[i].second == afreshFrames[i].second) << keptFrames[i].first;
            EXPECT_GT(keptFrames[i].second.size(), 1000u) << keptFrames[i].first;
        }
        frames += keptFrames.size();
    }
    RecordProperty("frames", static_cast<int>(frames));
    printf("%zu frames byte for byte the same\n", frames);
}

}  // namespace
