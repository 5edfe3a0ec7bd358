// Open folder windows following the system while it changes: windows of one and of three
// tabs in the stand-in, each change made under them (the state changed, then the message
// Windows sends), every tab's pixels read back after each step and compared with the run
// without the DLL (after a change that turns the backdrop off) or with the same tab before
// the change (after it comes back).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame_file.h"
#include "standin_run.h"

namespace {

const wchar_t* const kLocations[] = {L"C:\\users\\Public",
                                     L"::{26EE0668-A00A-44D7-9371-BEB064C98683}", L"C:\\windows"};

struct Change {
    const wchar_t* off;  // the step that takes the backdrop away (or, alone, reapplies it)
    const wchar_t* on;   // the step that brings it back; null for a change that only reapplies
};
const Change kChanges[] = {
    {L"!transparency=0", L"!transparency=1"},
    {L"!contrast=1", L"!contrast=0"},
    {L"!battery=1", L"!battery=0"},
    {L"!remote=1", L"!remote=0"},
    {L"!enabled=0", L"!enabled=1"},
    {L"!composition", nullptr},
    {L"!theme", nullptr},
    {L"!dpi", nullptr},
};

std::wstring Script(int tabs, const Change& change) {
    std::wstring script;
    for (int t = 0; t < tabs; ++t) {
        script += L"o" + std::to_wstring(t) + L" ";
    }
    script += change.off;
    if (change.on) {
        script += L" " + std::wstring(change.on);
    }
    return script;
}

std::wstring Arguments(int tabs, const Change& change) {
    std::wstring arguments = L"--items 12 --paints 1 --size 640x420";
    for (int t = 0; t < tabs; ++t) {
        arguments += L" --open \"" + std::wstring(kLocations[t]) + L"\"";
    }
    return arguments + L" --tabs \"" + Script(tabs, change) + L"\"";
}

// The first differing pixels of two frames, or empty when they are equal.
std::wstring Difference(const Frame& frame, const Frame& expected) {
    if (frame.width != expected.width || frame.height != expected.height) {
        return L"size " + std::to_wstring(frame.width) + L"x" + std::to_wstring(frame.height) +
               L" instead of " + std::to_wstring(expected.width) + L"x" +
               std::to_wstring(expected.height);
    }
    std::wstring found;
    int count = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (frame.At(x, y) != expected.At(x, y) && count++ < 3) {
                wchar_t text[64];
                swprintf(text, 64, L"%d,%d=%08x (not %08x) ", x, y, frame.At(x, y),
                         expected.At(x, y));
                found += text;
            }
        }
    }
    return count ? found + L"(" + std::to_wstring(count) + L" pixels)" : L"";
}

struct Window {
    int tabs;
    int build;
    const wchar_t* removed;  // the last backdrop call of a change that takes the backdrop away
    const wchar_t* applied;  // and of one that applies it again (the default effect)
};

class LiveState : public ::testing::TestWithParam<Window> {
protected:
    static void SetUpTestSuite() {
        dll_ = InstallDllCopy(WorkDirectory() + L"\\live-dll");
        Regsvr32(dll_.path, true);
    }
    static void TearDownTestSuite() { Regsvr32(dll_.path, true); }
    void SetUp() override { DeleteFileW((dll_.directory + L"\\config.ini").c_str()); }
    void TearDown() override {
        Regsvr32(dll_.path, true);
        DeleteFileW((dll_.directory + L"\\config.ini").c_str());
    }

    static InstalledDll dll_;
};

InstalledDll LiveState::dll_;

TEST_P(LiveState, EveryTabFollowsEachChangeBothWays) {
    const int tabs = GetParam().tabs;
    const BuildNumberOverride build(GetParam().build);
    for (const Change& change : kChanges) {
        const std::wstring name = std::wstring(change.off + 1);
        SCOPED_TRACE(testing::PrintToString(name));
        std::wstring label =
            L"live" + std::to_wstring(tabs) + L"-" + std::to_wstring(GetParam().build) + L"-";
        for (wchar_t c : name) {
            label += iswalnum(c) ? c : L'_';
        }
        ASSERT_EQ(Regsvr32(dll_.path, true), 0u);
        const StandinResult plain = RunStandin(label + L"-plain", Arguments(tabs, change));
        ASSERT_EQ(plain.exitCode, 0u);
        ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
        const StandinResult run = RunStandin(label, Arguments(tabs, change));
        ASSERT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.Lines(L"live", {L"done=1"}).size(), change.on ? 2u : 1u);

        // The backdrop calls the frame got while it handled the first change's message.
        std::vector<std::wstring> calls;
        bool during = false;
        for (const std::wstring& line : run.log) {
            if (line.rfind(L"live ", 0) == 0) {
                if (during) {
                    break;
                }
                during = line.rfind(L"live begin", 0) == 0;
            } else if (during && line.rfind(L"backdrop window=0 ", 0) == 0) {
                calls.push_back(line.substr(18));
            }
        }
        // Each change either takes the backdrop away or applies it again.
        const std::wstring last = calls.empty() ? L"" : calls.back();
        EXPECT_EQ(last, change.on ? GetParam().removed : GetParam().applied)
            << calls.size() << " calls";

        const int opened = tabs - 1;  // the step after which every tab is open
        const int off = tabs;
        for (int t = 0; t < tabs; ++t) {
            SCOPED_TRACE(testing::Message() << "tab " << t);
            for (const wchar_t* pane : {L"view", L"tree", L"window"}) {
                SCOPED_TRACE(testing::PrintToString(std::wstring(pane)));
                const Frame translucent = run.LoadTabFrame(t, opened, pane);
                ASSERT_FALSE(translucent.Empty());
                ASSERT_NE(Difference(translucent, plain.LoadTabFrame(t, opened, pane)), L"")
                    << "the DLL changed nothing: the comparison would show nothing";
                if (!change.on) {
                    // Composition, theme or DPI: the same backdrop again, nothing else.
                    EXPECT_EQ(Difference(run.LoadTabFrame(t, off, pane), translucent), L"");
                    continue;
                }
                EXPECT_EQ(
                    Difference(run.LoadTabFrame(t, off, pane), plain.LoadTabFrame(t, off, pane)),
                    L"")
                    << "after the change off: as without the DLL";
                EXPECT_EQ(Difference(run.LoadTabFrame(t, off + 1, pane), translucent), L"")
                    << "after the change back: as before it";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LiveState,
    ::testing::Values(Window{1, 22621, L"extend left=0 right=0 top=0 bottom=0",
                             L"attribute=38 value=0x00000003 size=4"},
                      Window{3, 22621, L"extend left=0 right=0 top=0 bottom=0",
                             L"attribute=38 value=0x00000003 size=4"},
                      Window{1, 19045, L"accent state=0 flags=0 color=0x00000000 animation=0",
                             L"accent state=3 flags=0 color=0x00000000 animation=0"},
                      Window{3, 19045, L"accent state=0 flags=0 color=0x00000000 animation=0",
                             L"accent state=3 flags=0 color=0x00000000 animation=0"}),
    [](const ::testing::TestParamInfo<Window>& info) {
        return std::to_string(info.param.tabs) + "TabsAtBuild" + std::to_string(info.param.build);
    });

}  // namespace

namespace {

// A change that arrives while a window is being built, after its browser helper object read
// the state and before its view exists (the stand-in makes it from a creation hook at each
// "SHELLDLL_DefView"): every window comes up as it would without the DLL, not restyled for a
// state the system no longer has. (Battery saver is known through its reports alone, which a
// frame not yet registered for them does not get; it is not among these.)
TEST_F(LiveState, AChangeWhileAWindowIsBuiltIsFollowed) {
    const BuildNumberOverride build(22621);
    const std::wstring windows = L"--items 12 --paints 1 --size 640x420 --open \"" +
                                 std::wstring(kLocations[0]) + L"\" --open \"" +
                                 std::wstring(kLocations[2]) + L"\"";
    for (const wchar_t* change : {L"transparency=0", L"contrast=1", L"remote=1", L"battery=1"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(change)));
        std::wstring label = L"built-";
        for (const wchar_t* c = change; *c; ++c) {
            label += iswalnum(*c) ? *c : L'_';
        }
        const std::wstring arguments = windows + L" --change-at-view " + change;
        ASSERT_EQ(Regsvr32(dll_.path, true), 0u);
        const StandinResult plain = RunStandin(label + L"-plain", arguments);
        ASSERT_EQ(plain.exitCode, 0u);
        ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
        const StandinResult run = RunStandin(label, arguments);
        ASSERT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.Value(L"objects", {L"window=0"}, L"count"), L"1") << "no DLL created";
        EXPECT_EQ(run.Lines(L"live", {L"done=1"}).size(), 2u) << "one change per window";
        for (int window = 0; window < 2; ++window) {
            SCOPED_TRACE(testing::Message() << "window " << window);
            for (const wchar_t* pane : {L"view", L"tree", L"window"}) {
                SCOPED_TRACE(testing::PrintToString(std::wstring(pane)));
                const Frame shown = run.LoadFrame(window, pane);
                ASSERT_FALSE(shown.Empty());
                EXPECT_EQ(Difference(shown, plain.LoadFrame(window, pane)), L"");
            }
        }
    }
}

long Count(const StandinResult& run, const wchar_t* when, const wchar_t* key) {
    const std::wstring value = run.Value(L"livesoak " + std::wstring(when), {}, key);
    return value.empty() ? -1 : std::stol(value);
}

// Two hundred random changes under eight windows (folders and the Control Panel): every
// window painted and checked after each; what the process holds is what it held before.
TEST_F(LiveState, TwoHundredRandomChangesUnderEightWindowsLeaveNothingBehind) {
    const BuildNumberOverride build(22621);
    ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
    std::wstring arguments = L"--items 4 --paints 1 --size 480x320 --live-soak 200";
    for (int i = 0; i < 8; ++i) {
        arguments += L" --open \"" + std::wstring(kLocations[i % 3]) + L"\"";
    }
    const StandinResult run = RunStandin(L"live-soak", arguments);
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.Value(L"objects", {}, L"count"), L"1") << "the DLL was not created";
    EXPECT_EQ(run.Value(L"livesoak toggles", {}, L"black-without-backdrop"), L"0");
    for (const std::wstring& line : run.Lines(L"livesoak black-without-backdrop")) {
        ADD_FAILURE() << testing::PrintToString(line);
    }
    // The changes went both ways: windows were seen restyled and left alone.
    EXPECT_GT(std::stol(run.Value(L"livesoak toggles", {}, L"restyled-seen")), 20);
    EXPECT_GT(std::stol(run.Value(L"livesoak toggles", {}, L"plain-seen")), 20);
    for (const wchar_t* key : {L"gdi", L"windows"}) {
        const long before = Count(run, L"before", key);
        EXPECT_GT(before, 0) << key;
        EXPECT_EQ(Count(run, L"after", key), before)
            << key
            << "; GDI objects made meanwhile: " << run.Value(L"livesoak new-gdi", {}, L"objects");
    }
    EXPECT_EQ(run.Value(L"livesoak after", {}, L"gdi-types"),
              run.Value(L"livesoak before", {}, L"gdi-types"))
        << "GDI objects by type (OBJ_ value:count)";
    // Kernel handles: the system's thread pool may start or end a worker meanwhile.
    const long before = Count(run, L"before", L"handles");
    EXPECT_GT(before, 0);
    EXPECT_LE(std::abs(Count(run, L"after", L"handles") - before), 2)
        << testing::PrintToString(run.Value(L"livesoak after", {}, L"types"));
}

}  // namespace
