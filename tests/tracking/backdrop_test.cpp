// The backdrop calls of every build band, observed through recorders hooked on
// SetWindowCompositionAttribute and the DWM functions; and the frame subclass.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backdrop/backdrop.h"
#include "tracking/frame_follow.h"
#include "tracking_fixture.h"

using namespace Frostvane;

namespace {

using Lines = std::vector<std::string>;

// The two colours share their low three bytes and differ in the top one, where 0x00 counts as no
// tint. In the config texts below, r=g=b=40 is 0x28 each and a=128 is 0x80, which gives
// 0x80282828. With three equal channels, these tests do not show the order of red and blue.
constexpr uint32_t untinted = 0x00282828;
constexpr uint32_t tinted = 0x80282828;

class BackdropTest : public TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        frame_ = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use frame_
        // without checking it.
        ASSERT_NE(frame_, nullptr);
    }

    // The order is left, right, top, bottom, as in the MARGINS structure, not the order of a RECT:
    // Extend(0, 0, 500, 0) is a top margin of 500. The text is compared with the recorder's
    // character by character. Four ints of up to 11 characters, the word and the spaces take at
    // most 55 bytes with the terminator, so 64 suffice.
    std::string Extend(int left, int right, int top, int bottom) const {
        char text[64];
        snprintf(text, sizeof(text), "extend %d %d %d %d", left, right, top, bottom);
        return text;
    }
    // The margins of the whole window as frame.
    std::string ExtendWhole() const {
        // The height is that of the window rectangle, not of the client area: a window from y 50
        // to 530 gives "extend 0 0 480 0".
        RECT rect;
        GetWindowRect(frame_, &rect);
        return Extend(0, 0, rect.bottom - rect.top, 0);
    }
    // The margins of a tinted acrylic frame: everything, with the caption's height on top.
    std::string ExtendTinted() const {
        // The metric is taken at the frame's own DPI, because the caption's height scales with it.
        // A caption of 22 pixels gives "extend -1 0 32 0"; the -1 is what asks DWM for the whole
        // window.
        const UINT dpi = GetDpiForWindow(frame_);
        return Extend(-1, 0, GetSystemMetricsForDpi(SM_CYCAPTION, dpi) + 10, 0);
    }

    // A frame just made, as Explorer hands a new folder window over.
    HWND NewFrame() { return Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr)); }

    HWND frame_ = nullptr;
};

// State and flags are printed in decimal and the colour as eight hex digits, so Accent(4, 3,
// tinted) is "accent 4 3 80282828 0". The closing 0 is fixed text: a policy recorded with anything
// else in its last field fails the comparison.
std::string Accent(uint32_t state, uint32_t flags, uint32_t color) {
    char text[64];
    snprintf(text, sizeof(text), "accent %u %u %08x 0", state, flags, color);
    return text;
}

// The attribute is decimal and its value hexadecimal: Attribute(35, tinted) is "attribute 35
// 80282828". LeftSet relies on the single space between the two.
std::string Attribute(DWORD attribute, DWORD value) {
    char text[64];
    snprintf(text, sizeof(text), "attribute %lu %08lx", attribute, value);
    return text;
}

// On and off differ in the second field alone. LeftSet drops the "blur" entry when it meets the
// exact text of blurOff, and keeps any other blur line as something set.
const std::string blurOn = "blur 1 1 0000000000000000 0";
const std::string blurOff = "blur 1 0 0000000000000000 0";
// The calls that put a part a backdrop set back to what a new window has: the accent, the Mica
// attribute, the caption colour, blur-behind and the system backdrop type.
const std::string accentOff = "accent 0 0 00000000 0";
const std::string micaOff = "attribute 1029 00000000";
const std::string captionDefault = "attribute 35 ffffffff";
const std::string typeAuto = "attribute 38 00000000";

// One effect and tint, and the state, flags and colour that SetAccentPolicy must derive from them.
struct AccentRow {
    Effect effect;
    uint32_t tint;
    uint32_t state, flags, color;
};

// Each row expects a list of exactly one line, so a second call would fail as surely as a wrong
// field. Untinted acrylic is the odd one: it keeps a flag and passes white with zero alpha, where
// untinted blur and Mica pass zeros.
TEST_F(BackdropTest, SetAccentPolicyFillsThePolicyOfEachEffectAndTint) {
    const AccentRow rows[] = {
        {Effect::Blur, tinted, 3, 3, tinted},    {Effect::Blur, untinted, 3, 0, 0},
        {Effect::Acrylic, tinted, 4, 3, tinted}, {Effect::Acrylic, untinted, 4, 1, 0x00FFFFFF},
        {Effect::Mica, tinted, 4, 3, tinted},    {Effect::Mica, untinted, 4, 0, 0},
        {Effect::MicaAlt, untinted, 4, 0, 0},
    };
    for (const AccentRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "effect " << static_cast<int>(row.effect) << " tint "
                                        << std::hex << row.tint);
        BackdropLog log;
        SetAccentPolicy(frame_, row.effect, row.tint);
        EXPECT_EQ(log.Take(), Lines{Accent(row.state, row.flags, row.color)});
    }
}

TEST_F(BackdropTest, SetAccentPolicyWithoutTheExportDoesNothing) {
    // The accessor returns a reference, so the assignment below replaces the pointer itself for
    // everything that calls through it. The saved value must go back before the test ends, or
    // later tests would run without the export.
    const SetWindowCompositionAttributeFn saved = SetWindowCompositionAttributePtr();
    SetWindowCompositionAttributePtr() = nullptr;
    BackdropLog log;
    SetAccentPolicy(frame_, Effect::Acrylic, tinted);
    SetWindowCompositionAttributePtr() = saved;
    EXPECT_TRUE(log.Take().empty());
}

// "WHOLE" and "TINTED" stand for the frame's margins, which depend on its size and DPI.
struct BackdropRow {
    // The calls are the full expected log, in order. The table is built before any window exists,
    // so lines that depend on a window hold a placeholder until Resolve replaces it.
    int build;
    Effect effect;
    bool tinted;
    Lines calls;
};

// The calls a new window gets: those its backdrop needs, and no undoing of what nothing set.
const BackdropRow BackdropRows[] = {
    // Below 22000: the accent policy alone (Mica Alt is Mica). From 22000 to 22499: the accent;
    // acrylic colours the caption; Mica is an untinted acrylic accent. From 22500: the frame
    // extended, then the system backdrop, blur-behind or Mica; Mica Alt is the tabbed backdrop
    // from 22621.
    {19045, Effect::Blur, false, {"accent 3 0 00000000 0"}},
    {19045, Effect::Blur, true, {"accent 3 3 80282828 0"}},
    {19045, Effect::Acrylic, false, {"accent 4 1 00ffffff 0"}},
    {19045, Effect::Acrylic, true, {"accent 4 3 80282828 0"}},
    {19045, Effect::Mica, false, {"accent 4 0 00000000 0"}},
    {19045, Effect::Mica, true, {"accent 4 3 80282828 0"}},
    {22000, Effect::Blur, false, {"accent 3 0 00000000 0"}},
    {22000, Effect::Blur, true, {"accent 3 3 80282828 0"}},
    {22000, Effect::Acrylic, false, {"accent 4 1 00ffffff 0", "attribute 35 00282828"}},
    {22000, Effect::Acrylic, true, {"accent 4 3 80282828 0", "attribute 35 80282828"}},
    {22000, Effect::Mica, false, {"accent 4 0 00000000 0"}},
    {22000, Effect::Mica, true, {"accent 4 0 00000000 0"}},
    {22499, Effect::Blur, false, {"accent 3 0 00000000 0"}},
    {22499, Effect::Blur, true, {"accent 3 3 80282828 0"}},
    {22499, Effect::Acrylic, false, {"accent 4 1 00ffffff 0", "attribute 35 00282828"}},
    {22499, Effect::Acrylic, true, {"accent 4 3 80282828 0", "attribute 35 80282828"}},
    {22499, Effect::Mica, false, {"accent 4 0 00000000 0"}},
    {22499, Effect::Mica, true, {"accent 4 0 00000000 0"}},
    {22500, Effect::Blur, false, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22500, Effect::Blur, true, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22500, Effect::Acrylic, false, {"WHOLE", "flush", blurOn, "attribute 38 00000003"}},
    {22500, Effect::Acrylic, true, {"TINTED", "flush", blurOn, "accent 4 3 80282828 0"}},
    {22500, Effect::Mica, false, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22500, Effect::Mica, true, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22621, Effect::Blur, false, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22621, Effect::Blur, true, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22621, Effect::Acrylic, false, {"WHOLE", "flush", blurOn, "attribute 38 00000003"}},
    {22621, Effect::Acrylic, true, {"TINTED", "flush", blurOn, "accent 4 3 80282828 0"}},
    {22621, Effect::Mica, false, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22621, Effect::Mica, true, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {19045, Effect::MicaAlt, false, {"accent 4 0 00000000 0"}},
    {19045, Effect::MicaAlt, true, {"accent 4 3 80282828 0"}},
    {22000, Effect::MicaAlt, false, {"accent 4 0 00000000 0"}},
    {22000, Effect::MicaAlt, true, {"accent 4 0 00000000 0"}},
    {22499, Effect::MicaAlt, false, {"accent 4 0 00000000 0"}},
    {22499, Effect::MicaAlt, true, {"accent 4 0 00000000 0"}},
    {22500, Effect::MicaAlt, false, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22500, Effect::MicaAlt, true, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22620, Effect::MicaAlt, false, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22620, Effect::MicaAlt, true, {"WHOLE", "flush", "attribute 1029 00000001"}},
    {22621, Effect::MicaAlt, false, {"WHOLE", "flush", "attribute 38 00000004"}},
    {22621, Effect::MicaAlt, true, {"WHOLE", "flush", "attribute 38 00000004"}},
    {26100, Effect::MicaAlt, false, {"WHOLE", "flush", "attribute 38 00000004"}},
    {26100, Effect::MicaAlt, true, {"WHOLE", "flush", "attribute 38 00000004"}},
};

class BackdropTableTest : public BackdropTest {
protected:
    Lines Resolve(Lines calls) const {
        for (std::string& call : calls) {
            if (call == "WHOLE") {
                call = ExtendWhole();
            } else if (call == "TINTED") {
                call = ExtendTinted();
            }
        }
        return calls;
    }
    Lines Apply(HWND frame, int build, Effect effect, bool isTinted) {
        UseBuild(build);
        BackdropLog log;
        ApplyBackdrop(frame, {effect, isTinted ? tinted : untinted});
        return log.Take();
    }
};

TEST_F(BackdropTableTest, ApplyBackdropMakesTheCallsOfEachBuildEffectAndTint) {
    for (const BackdropRow& row : BackdropRows) {
        SCOPED_TRACE(testing::Message()
                     << "build " << row.build << " effect " << static_cast<int>(row.effect)
                     << " tinted " << row.tinted);
        EXPECT_EQ(Apply(NewFrame(), row.build, row.effect, row.tinted), Resolve(row.calls));
    }
}

// The part a call sets ("accent", "attribute 1029", ...).
std::string PartOf(const std::string& call) {
    const size_t space = call.find(' ');
    std::string key = call.substr(0, space);
    if (key == "attribute") {
        key += call.substr(space, call.find(' ', space + 1) - space);
    }
    return key;
}

bool PutsBackAsNew(const std::string& call) {
    return call == accentOff || call == micaOff || call == captionDefault || call == typeAuto ||
           call == blurOff || call == "extend 0 0 0 0";
}

// What the calls leave set on the window, by what each call sets; the values a new window
// has count as nothing set.
std::map<std::string, std::string> LeftSet(const Lines& calls) {
    std::map<std::string, std::string> set;
    for (const std::string& call : calls) {
        if (call == "flush") {
            continue;
        }
        if (PutsBackAsNew(call)) {
            set.erase(PartOf(call));
        } else {
            set[PartOf(call)] = call;
        }
    }
    return set;
}

// Whatever a frame showed, a backdrop applied to it leaves it as a new window with that
// backdrop, and the change makes no call beyond the new window's but the undoing of what the
// frame had set and the new backdrop does not set again: every pair of effects and tints, on
// every band, one frame changed from each to the next through them all.
TEST_F(BackdropTableTest, AChangeLeavesWhatAWindowOpenedWithTheNewSettingsHas) {
    const Effect effects[] = {Effect::Blur, Effect::Acrylic, Effect::Mica, Effect::MicaAlt};
    for (int build : {19045, 22000, 22621}) {
        std::map<std::pair<Effect, bool>, Lines> freshCalls;
        for (Effect effect : effects) {
            for (bool isTinted : {false, true}) {
                freshCalls[{effect, isTinted}] = Apply(NewFrame(), build, effect, isTinted);
            }
        }
        const HWND frame = NewFrame();
        Lines history;  // every call the changed frame has had
        for (Effect from : effects) {
            for (bool fromTinted : {false, true}) {
                for (Effect to : effects) {
                    for (bool toTinted : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "build " << build << ": " << static_cast<int>(from)
                                     << (fromTinted ? " tinted" : "") << " to "
                                     << static_cast<int>(to) << (toTinted ? " tinted" : ""));
                        const Lines& fresh = freshCalls[{to, toTinted}];
                        const Lines shown = Apply(frame, build, from, fromTinted);
                        history.insert(history.end(), shown.begin(), shown.end());
                        const auto before = LeftSet(history);
                        const Lines after = Apply(frame, build, to, toTinted);
                        history.insert(history.end(), after.begin(), after.end());
                        EXPECT_EQ(LeftSet(history), LeftSet(fresh));
                        Lines beyond;
                        for (const std::string& call : after) {
                            if (std::find(fresh.begin(), fresh.end(), call) == fresh.end()) {
                                beyond.push_back(call);
                            }
                        }
                        for (const std::string& call : beyond) {
                            EXPECT_TRUE(PutsBackAsNew(call) && before.count(PartOf(call)) &&
                                        !LeftSet(fresh).count(PartOf(call)))
                                << "needless call " << call;
                        }
                        EXPECT_EQ(after.size(), fresh.size() + beyond.size());
                    }
                }
            }
        }
    }
}

// Removed, a backdrop leaves nothing set, margins included.
TEST_F(BackdropTableTest, RemoveBackdropLeavesTheFrameAsANewWindow) {
    for (const BackdropRow& row : BackdropRows) {
        SCOPED_TRACE(testing::Message()
                     << "build " << row.build << " effect " << static_cast<int>(row.effect));
        const HWND frame = NewFrame();
        Lines calls = Apply(frame, row.build, row.effect, row.tinted);
        BackdropLog log;
        RemoveBackdrop(frame);
        const Lines removal = log.Take();
        calls.insert(calls.end(), removal.begin(), removal.end());
        EXPECT_TRUE(LeftSet(calls).empty()) << testing::PrintToString(LeftSet(calls));
        // Put back once: removed again, it makes no call but the margins'.
        log.Take();
        RemoveBackdrop(frame);
        for (const std::string& call : log.Take()) {
            EXPECT_TRUE(call == "extend 0 0 0 0" || call == "flush") << call;
        }
    }
}

// An effect of no band sets nothing: on a new frame nothing at all, on one that showed a
// backdrop only the undoing of it.
TEST_F(BackdropTest, AnUnknownEffectOnBuilds22000To22499OnlyUndoes) {
    UseBuild(22000);
    BackdropLog log;
    ApplyBackdrop(frame_, {static_cast<Effect>(4), untinted});
    EXPECT_EQ(log.Take(), Lines{});
    ApplyBackdrop(frame_, {Effect::Acrylic, tinted});
    log.Take();
    ApplyBackdrop(frame_, {static_cast<Effect>(4), untinted});
    EXPECT_EQ(log.Take(), (Lines{accentOff, captionDefault}));
}

TEST_F(BackdropTest, WithoutTheExportOnlyTheDwmStepsRemain) {
    const SetWindowCompositionAttributeFn saved = SetWindowCompositionAttributePtr();
    SetWindowCompositionAttributePtr() = nullptr;
    Lines seen[4];
    const std::pair<int, Effect> cases[] = {{19045, Effect::Acrylic},
                                            {22000, Effect::Acrylic},
                                            {22000, Effect::Mica},
                                            {22621, Effect::Acrylic}};
    for (int i = 0; i < 4; ++i) {
        UseBuild(cases[i].first);
        const HWND frame = NewFrame();
        BackdropLog log;
        ApplyBackdrop(frame, {cases[i].second, tinted});
        seen[i] = log.Take();
    }
    SetWindowCompositionAttributePtr() = saved;
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], (Lines{Attribute(35, tinted)}));
    EXPECT_EQ(seen[2], (Lines{}));
    EXPECT_EQ(seen[3], (Lines{ExtendTinted(), "flush", blurOn}));
}

// Adds the frame's subclass to the plain test window, with build 22621 and untinted Mica as the
// settings, so an extension covers the given height unless a test changes the settings. The
// subclass id is 0, and removing the subclass needs the same id.
class FrameSubclassTest : public BackdropTest {
protected:
    void SetUp() override {
        BackdropTest::SetUp();
        UseBuild(22621);
        UseSettings({Effect::Mica, untinted});
        ASSERT_TRUE(SetWindowSubclass(frame_, FrameSubclassProc, 0, 0));
    }

    // The rectangle as FrameSubclassProc should leave it at the frame's DPI.
    RECT Inset(RECT rect) const {
        // The top edge is left as it is, which is what turns the caption into client area. The
        // padded border is added to the frame width on the other three sides: with a frame of 4
        // and a padding of 4, {100, 50, 740, 530} becomes {108, 50, 732, 522}.
        const UINT dpi = GetDpiForWindow(frame_);
        const int pad = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
        rect.left += GetSystemMetricsForDpi(SM_CXFRAME, dpi) + pad;
        rect.right -= GetSystemMetricsForDpi(SM_CXFRAME, dpi) + pad;
        rect.bottom -= GetSystemMetricsForDpi(SM_CYFRAME, dpi) + pad;
        return rect;
    }
};

// RECT has no comparison operator. Checking edge by edge names the wrong one, and the non-fatal
// checks report all four.
void ExpectRect(const RECT& actual, const RECT& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

TEST_F(FrameSubclassTest, NcCalcSizeTurnsTheCaptionIntoClientAreaInBothForms) {
    const RECT window{100, 50, 740, 530};
    // With a frame width of zero, an untouched rectangle could pass for an inset one and the test
    // would prove nothing.
    ASSERT_GT(GetSystemMetricsForDpi(SM_CXFRAME, GetDpiForWindow(frame_)), 0);

    BackdropLog log;
    // With wParam TRUE the message carries three rectangles and the first is the proposed window.
    // The other two get distinct values, so that any change to them shows.
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = window;
    params.rgrc[1] = {1, 2, 3, 4};
    params.rgrc[2] = {5, 6, 7, 8};
    EXPECT_EQ(SendMessageW(frame_, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)), 0);
    ExpectRect(params.rgrc[0], Inset(window));
    ExpectRect(params.rgrc[1], {1, 2, 3, 4});
    ExpectRect(params.rgrc[2], {5, 6, 7, 8});

    RECT rect = window;
    // With wParam FALSE, lParam points to a single RECT instead of the structure, and the inset
    // must come out the same.
    EXPECT_EQ(SendMessageW(frame_, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect)), 0);
    ExpectRect(rect, Inset(window));
    EXPECT_TRUE(log.Take().empty()) << "the default processing does not run";

    // A null lParam offers no rectangle to change, so the message has to reach the default
    // processing instead of being answered by the subclass.
    SendMessageW(frame_, WM_NCCALCSIZE, FALSE, 0);
    EXPECT_EQ(log.Take(), Lines{"default WM_NCCALCSIZE"});
}

TEST_F(FrameSubclassTest, SizeExtendsByTheHighWordOfLParamBeforeTheDefaultProcessing) {
    BackdropLog log;
    // The low word of lParam is the client width and the high word its height. The unlike values
    // 777 and 500 show which one became the top margin.
    SendMessageW(frame_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(777, 500));
    EXPECT_EQ(log.Take(), (Lines{Extend(0, 0, 500, 0), "flush", "default WM_SIZE"}));
}

TEST_F(FrameSubclassTest, ActivateExtendsAfterTheDefaultProcessing) {
    BackdropLog log;
    // This message carries no size, so the expected margin comes from the window's own height. The
    // order of the lines matters: the default processing comes first here, the reverse of WM_SIZE.
    SendMessageW(frame_, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(log.Take(), (Lines{"default WM_ACTIVATE", ExtendWhole(), "flush"}));
}

TEST_F(FrameSubclassTest, ExtensionsFollowTheSettingsOfTheirMoment) {
    // The settings change after the subclass was installed, so the test passes only if the message
    // handler reads them afresh. The height 20 then plays no part, because tinted acrylic takes
    // its top margin from the caption.
    UseSettings({Effect::Acrylic, tinted});
    BackdropLog log;
    SendMessageW(frame_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 20));
    EXPECT_EQ(log.Take(), (Lines{ExtendTinted(), "flush", "default WM_SIZE"}));
}

TEST_F(FrameSubclassTest, AResizedFrameIsExtendedOverItsNewClientHeight) {
    BackdropLog log;
    // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE, so the new client area comes from the
    // subclass's inset.
    ASSERT_TRUE(SetWindowPos(frame_, nullptr, 0, 0, 500, 400,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED));
    RECT window, client;
    GetWindowRect(frame_, &window);
    GetClientRect(frame_, &client);
    // The client area reaches the top edge of the frame.
    EXPECT_EQ(client.bottom, Inset(window).bottom - window.top);
    const Lines lines = log.Take();
    // Resizing may log other lines first, so only the last three are compared. The size is
    // asserted beforehand because size() - 3 is unsigned and would wrap on a shorter list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], Extend(0, 0, client.bottom, 0));
    EXPECT_EQ(lines[lines.size() - 2], "flush");
    EXPECT_EQ(lines.back(), "default WM_SIZE");
}

// Ignores the window and answers twice the standard 96, so a result that still used 96 or the
// window's real DPI would stand out.
UINT WINAPI WindowAt192Dpi(HWND) {
    return 192;
}
// A metric that shows which index and DPI it was asked for.
int WINAPI MetricOfIndexAndDpi(int index, UINT dpi) {
    // The index fills the thousands and the DPI the rest, so unlike requests give unlike answers
    // while the DPI is below 1000. SM_CYCAPTION, which is 4, gives 4192 at 192 DPI.
    return index * 1000 + static_cast<int>(dpi);
}

// The per-DPI functions are looked up at run time: where user32 lacks them, as before
// Windows 10 1607, the frame's inset and the tinted caption margin take the 96-DPI answers.
TEST_F(FrameSubclassTest, DpiFunctionsLookedUpAtRunTimeFallBackTo96Dpi) {
    // UserDpiFunctions is shared with the code under test, so it is copied here and put back at
    // the end. The loop uses non-fatal checks alone, which lets a failing case still reach that
    // last line.
    const DpiFunctions own = UserDpiFunctions;
    ASSERT_NE(own.dpiForWindow, nullptr);  // Wine's user32 has both
    ASSERT_NE(own.systemMetricForDpi, nullptr);
    // kernel32 exports neither function, so looking them up there gives what a user32 without them
    // would give.
    const DpiFunctions missing = LookUpDpiFunctions(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(missing.dpiForWindow, nullptr);
    EXPECT_EQ(missing.systemMetricForDpi, nullptr);
    EXPECT_EQ(LookUpDpiFunctions(nullptr).dpiForWindow, nullptr);

    struct Case {
        const char* name;
        DpiFunctions functions;
        UINT dpi;                          // the window DPI the subclass must see
        std::function<int(int)> expected;  // the metric the subclass must use
    };
    const UINT ownDpi = GetDpiForWindow(frame_);
    const Case cases[] = {
        {"user32's own", own, ownDpi,
         [ownDpi](int index) { return GetSystemMetricsForDpi(index, ownDpi); }},
        {"missing", missing, 96, [](int index) { return GetSystemMetrics(index); }},
        {"stand-ins at 192 DPI",
         {WindowAt192Dpi, MetricOfIndexAndDpi},
         192,
         [](int index) { return MetricOfIndexAndDpi(index, 192); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDpiFunctions = c.functions;
        EXPECT_EQ(c.functions.WindowDpi(frame_), c.dpi);
        const int pad = c.expected(SM_CXPADDEDBORDER);
        const int sides = c.expected(SM_CXFRAME) + pad;
        RECT rect{100, 50, 740, 530};
        EXPECT_EQ(SendMessageW(frame_, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect)), 0);
        ExpectRect(rect, {100 + sides, 50, 740 - sides, 530 - c.expected(SM_CYFRAME) - pad});

        BackdropLog log;
        ExtendFrame(frame_, 20, {Effect::Acrylic, tinted});
        EXPECT_EQ(log.Take(), (Lines{Extend(-1, 0, c.expected(SM_CYCAPTION) + 10, 0), "flush"}));
    }
    UserDpiFunctions = own;
}

// The frame follows the settings: an activation reads config.ini again when its time moved
// and applies the backdrop when what it shows changed; a change of app mode applies the
// tint of the new mode at once.
class SettingsFollowTest : public BackdropTest {
protected:
    // The build and the configuration come before FollowSettings, so the frame starts out already
    // showing acrylic. The tests can then expect an empty log until something really changes.
    void SetUp() override {
        BackdropTest::SetUp();
        UseBuild(22621);
        UseConfig("[config]\r\neffect=1\r\n");
        ASSERT_EQ(Settings.effect, Effect::Acrylic);
        FollowSettings(frame_);
        // The settings subclass alone: the frame's own extensions are another test's.
        RemoveWindowSubclass(frame_, FrameSubclassProc, 0);
    }
    void TearDown() override {
        // Empties the configuration while the fixture is still set up, so the next test does not
        // start with this one's effect or tint.
        UseConfig("");
        BackdropTest::TearDown();
    }
    // Gives config.ini a write time `seconds` ahead, as a save a moment later would.
    static void StampAhead(int seconds) {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file = path;
        file = file.substr(0, file.rfind(L'\\')) + L"\\config.ini";
        HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // The two 32-bit halves are joined into one 64-bit number so that the addition carries
        // from the low half into the high one.
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
        // File times count in units of 100 nanoseconds, ten million to the second: 10 seconds add
        // 100,000,000. Tests that save several times pass growing offsets, so each save has a new
        // time even when all of them happen within one tick of the clock.
        time.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ull;
        now = {time.LowPart, time.HighPart};
        SetFileTime(handle, nullptr, nullptr, &now);
        CloseHandle(handle);
    }
    // Writes config.ini without reading it.
    static void Edit(const std::string& text, int secondsAhead) {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file = path;
        file = file.substr(0, file.rfind(L'\\')) + L"\\config.ini";
        // The stream is a temporary, so it is flushed and closed at the end of this statement. It
        // must be closed before the time is stamped, or its late write would move the time again.
        // Binary mode keeps "\r\n" from becoming "\r\r\n".
        std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc) << text;
        StampAhead(secondsAhead);
    }
};

// The backdrop calls among the lines, without the frame's default processing (an activation
// may bring more than one WM_ACTIVATE from the system).
Lines Calls(const Lines& lines) {
    Lines calls;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match just at the start, so this drops "default
        // WM_ACTIVATE" but would keep a line that has the word further on.
        if (line.rfind("default ", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

TEST_F(SettingsFollowTest, AnActivationAppliesAChangedFile) {
    BackdropLog log;
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "nothing changed";

    Edit("[config]\r\neffect=2\r\n", 10);
    SendMessageW(frame_, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "a frame going inactive reads nothing";
    EXPECT_EQ(Settings.effect, Effect::Acrylic);

    SendMessageW(frame_, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_EQ(Settings.effect, Effect::Mica);
    // From acrylic: its blur-behind and backdrop type undone, Mica set.
    EXPECT_EQ(Calls(log.Take()),
              (Lines{ExtendWhole(), "flush", blurOff, typeAuto, Attribute(1029, 1)}));
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "shown already";

    // A tint, then a file saved again unchanged.
    Edit("[config]\r\neffect=1\r\n[blend]\r\nr=40\r\ng=40\r\nb=40\r\na=128\r\n", 20);
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()),
              (Lines{ExtendTinted(), "flush", micaOff, blurOn, Accent(4, 3, tinted)}));
    StampAhead(30);
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{});

    // A frame that has not seen the last change catches up at its own activation.
    const HWND other = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
    FollowSettings(other);
    RemoveWindowSubclass(other, FrameSubclassProc, 0);
    Edit("[config]\r\neffect=3\r\n", 40);
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    Calls(log.Take());
    SendMessageW(other, WM_ACTIVATE, WA_ACTIVE, 0);
    const Lines seen = Calls(log.Take());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Attribute(38, 4));
}

// The settings program's message after it saved: the same re-read as an activation, for
// every frame, without one.
TEST_F(SettingsFollowTest, TheSettingsChangedMessageAppliesAChangedFile) {
    const UINT changed = RegisterWindowMessageW(L"Frostvane.SettingsChanged");
    ASSERT_NE(changed, 0u);
    const HWND other = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
    FollowSettings(other);
    BackdropLog log;
    SendMessageW(frame_, changed, 0, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "nothing changed";

    Edit("[config]\r\neffect=1\r\n[blend]\r\nr=40\r\ng=40\r\nb=40\r\na=128\r\n", 10);
    SendMessageW(frame_, changed, 0, 0);
    EXPECT_EQ(Calls(log.Take()),
              (Lines{ExtendTinted(), "flush", typeAuto, blurOn, Accent(4, 3, tinted)}));
    SendMessageW(other, changed, 0, 0);
    EXPECT_EQ(Calls(log.Take()),
              (Lines{ExtendTinted(), "flush", typeAuto, blurOn, Accent(4, 3, tinted)}))
        << "a second frame of the process, the file read already";
    SendMessageW(frame_, changed, 0, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "shown already";
}

TEST_F(SettingsFollowTest, AChangeOfAppModeAppliesThatModesTint) {
    const ScopedPersonalizeValue mode(L"AppsUseLightTheme");
    UseConfig("[config]\r\neffect=1\r\n[blend.dark]\r\nr=40\r\ng=40\r\nb=40\r\na=128\r\n");
    mode.Set(1);
    BackdropLog log;
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_EQ(log.Take(), (Lines{ExtendWhole(), "flush", blurOn, Attribute(38, 3)}))
        << "light: untinted";
    mode.Set(0);
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_TRUE(Settings.darkMode);
    EXPECT_EQ(log.Take(), (Lines{ExtendTinted(), "flush", typeAuto, blurOn, Accent(4, 3, tinted)}));
    // Other changes of the desktop leave the backdrop alone.
    mode.Set(1);
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSetX"));
    SendMessageW(frame_, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(Settings.darkMode);
}

}  // namespace

namespace {

// Whether each frame subclass was still on its window when the window's own procedure got
// WM_NCDESTROY, the last message: removing it then succeeds only where it had been left.
struct LeftAtNcDestroy {
    bool frame = false;
    bool settings = false;
};
// A window procedure has no way to return its findings to the test, so it leaves them in this
// variable.
LeftAtNcDestroy SeenAtNcDestroy;

// Subclass procedures get a message before the window's own procedure does. When WM_NCDESTROY
// arrives here, both have had their chance to remove themselves.
LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCDESTROY) {
        SeenAtNcDestroy.frame = RemoveWindowSubclass(window, FrameSubclassProc, 0) != FALSE;
        SeenAtNcDestroy.settings = RemoveWindowSubclass(window, SettingsSubclassProc, 0) != FALSE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(BackdropTest, BothFrameSubclassesAreGoneBeforeTheWindowsLastMessage) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.hInstance = TestInstance();
    windowClass.lpszClassName = L"FrostvaneNcDestroyProbe";
    RegisterClassW(&windowClass);  // a second test run finds it registered
    for (int build : {22000, 22621}) {
        SCOPED_TRACE(build);
        UseBuild(build);
        const HWND frame =
            CreateWindowExW(0, L"FrostvaneNcDestroyProbe", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                            nullptr, nullptr, TestInstance(), nullptr);
        ASSERT_NE(frame, nullptr);
        FollowSettings(frame);
        ASSERT_TRUE(FrameIsRestyled(frame));
        // Starts from the failing answer: if the probe did not run at all, the two checks below
        // would fail instead of passing by default.
        SeenAtNcDestroy = {true, true};
        DestroyWindow(frame);
        EXPECT_FALSE(SeenAtNcDestroy.frame);
        EXPECT_FALSE(SeenAtNcDestroy.settings);
        // The frame is forgotten with its window.
        EXPECT_EQ(FrameIsRestyled(frame), FolderWindowsAreRestyled());
    }
}

}  // namespace
