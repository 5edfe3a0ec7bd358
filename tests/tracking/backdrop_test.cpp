// The backdrop calls of every build band, observed through recorders hooked on
// SetWindowCompositionAttribute and the DWM functions; and the frame subclass.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backdrop/backdrop.h"
#include "tracking_fixture.h"

using namespace Frostvane;

namespace host_test_personalize {

// AppsUseLightTheme set for a test, and put back as it was.
class ScopedLightTheme {
public:
    ScopedLightTheme() {
        DWORD size = sizeof(saved_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, Key, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                            &saved_, &size) == ERROR_SUCCESS;
    }
    ~ScopedLightTheme() {
        if (had_) {
            Set(saved_);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, Key, L"AppsUseLightTheme");
        }
    }
    void Set(DWORD value) const {
        RegSetKeyValueW(HKEY_CURRENT_USER, Key, L"AppsUseLightTheme", REG_DWORD, &value,
                        sizeof(value));
    }

private:
    static constexpr wchar_t Key[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    bool had_ = false;
    DWORD saved_ = 0;
};

}  // namespace host_test_personalize

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t untinted = 0x00282828;
constexpr uint32_t tinted = 0x80282828;

class BackdropTest : public TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        frame_ = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
        ASSERT_NE(frame_, nullptr);
    }

    std::string Extend(int left, int right, int top, int bottom) const {
        char text[64];
        snprintf(text, sizeof(text), "extend %d %d %d %d", left, right, top, bottom);
        return text;
    }
    // The margins of the whole window as frame.
    std::string ExtendWhole() const {
        RECT rect;
        GetWindowRect(frame_, &rect);
        return Extend(0, 0, rect.bottom - rect.top, 0);
    }
    // The margins of a tinted acrylic frame: everything, with the caption's height on top.
    std::string ExtendTinted() const {
        const UINT dpi = GetDpiForWindow(frame_);
        return Extend(-1, 0, GetSystemMetricsForDpi(SM_CYCAPTION, dpi) + 10, 0);
    }

    HWND frame_ = nullptr;
};

std::string Accent(uint32_t state, uint32_t flags, uint32_t color) {
    char text[64];
    snprintf(text, sizeof(text), "accent %u %u %08x 0", state, flags, color);
    return text;
}

std::string Attribute(DWORD attribute, DWORD value) {
    char text[64];
    snprintf(text, sizeof(text), "attribute %lu %08lx", attribute, value);
    return text;
}

const std::string blurOn = "blur 1 1 0000000000000000 0";

struct AccentRow {
    int mode;
    bool tinted;
    uint32_t state, flags, color;
};

TEST_F(BackdropTest, SetAccentPolicyFillsThePolicyOfEachModeAndTint) {
    const AccentRow rows[] = {
        {0, true, 3, 3, tinted},      {0, false, 3, 0, 0},     {1, true, 4, 3, tinted},
        {1, false, 4, 1, 0x00FFFFFF}, {2, true, 4, 3, tinted}, {2, false, 4, 0, 0},
    };
    for (const AccentRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " tinted " << row.tinted);
        BackdropLog log;
        SetAccentPolicy(frame_, row.mode, tinted, row.tinted);
        EXPECT_EQ(log.Take(), Lines{Accent(row.state, row.flags, row.color)});
    }
}

TEST_F(BackdropTest, SetAccentPolicyWithoutTheExportDoesNothing) {
    const SetWindowCompositionAttributeFn saved = SetWindowCompositionAttributePtr();
    SetWindowCompositionAttributePtr() = nullptr;
    BackdropLog log;
    SetAccentPolicy(frame_, 1, tinted, true);
    SetWindowCompositionAttributePtr() = saved;
    EXPECT_TRUE(log.Take().empty());
}

// The calls ApplyBackdrop makes for a band, an effect and a tint.
Lines Expected(const std::string& whole, const std::string& tintedFrame, int band, int effect,
               bool isTinted) {
    const uint32_t color = isTinted ? tinted : untinted;
    switch (band) {
        case 0:  // below 22000
            if (effect == 0) {
                return {isTinted ? Accent(3, 3, color) : Accent(3, 0, 0)};
            }
            if (effect == 1) {
                return {isTinted ? Accent(4, 3, color) : Accent(4, 1, 0x00FFFFFF)};
            }
            return {isTinted ? Accent(4, 3, color) : Accent(4, 0, 0)};
        case 1:  // 22000 to 22499
            if (effect == 0) {
                return {Attribute(1029, 0), isTinted ? Accent(3, 3, color) : Accent(3, 0, 0)};
            }
            if (effect == 1) {
                return {Attribute(1029, 0),
                        isTinted ? Accent(4, 3, color) : Accent(4, 1, 0x00FFFFFF),
                        Attribute(35, color)};
            }
            return {Accent(4, 0, 0)};
        default:  // 22500 and later
            if (effect == 1 && isTinted) {
                return {tintedFrame, "flush", Attribute(1029, 0), blurOn, Accent(4, 3, color)};
            }
            if (effect == 1) {
                return {whole, "flush", Attribute(1029, 0), blurOn, Attribute(38, 3)};
            }
            return {whole, "flush", Attribute(1029, 1)};
    }
}

TEST_F(BackdropTest, ApplyBackdropMakesTheCallsOfEachBuildEffectAndTint) {
    const struct {
        int build;
        int band;
    } builds[] = {{19045, 0}, {22000, 1}, {22499, 1}, {22500, 2}, {22621, 2}};
    for (const auto& b : builds) {
        for (int effect : {0, 1, 2}) {
            for (bool isTinted : {false, true}) {
                SCOPED_TRACE(testing::Message() << "build " << b.build << " effect " << effect
                                                << " tinted " << isTinted);
                UseBuild(b.build);
                UseSettings({effect, isTinted ? tinted : untinted});
                BackdropLog log;
                ApplyBackdrop(frame_);
                EXPECT_EQ(log.Take(),
                          Expected(ExtendWhole(), ExtendTinted(), b.band, effect, isTinted));
            }
        }
    }
}

// Mica Alt: the tabbed-window system backdrop from build 22621, Mica before it (and so
// whatever stands in for Mica on each band).
TEST_F(BackdropTest, MicaAltIsTheTabbedBackdropFrom22621AndMicaBefore) {
    const struct {
        int build;
        int band;
    } builds[] = {{19045, 0}, {22000, 1}, {22499, 1}, {22500, 2},
                  {22620, 2}, {22621, 2}, {26100, 2}};
    for (const auto& b : builds) {
        for (bool isTinted : {false, true}) {
            SCOPED_TRACE(testing::Message() << "build " << b.build << " tinted " << isTinted);
            UseBuild(b.build);
            UseSettings({2, isTinted ? tinted : untinted});
            BackdropLog micaLog;
            ApplyBackdrop(frame_);
            const Lines mica = micaLog.Take();
            UseSettings({3, isTinted ? tinted : untinted});
            BackdropLog log;
            ApplyBackdrop(frame_);
            if (b.build >= 22621) {
                EXPECT_EQ(log.Take(),
                          (Lines{ExtendWhole(), "flush", Attribute(1029, 0), Attribute(38, 4)}));
            } else {
                EXPECT_EQ(log.Take(), mica);
                EXPECT_EQ(mica, Expected(ExtendWhole(), ExtendTinted(), b.band, 2, isTinted));
            }
        }
    }
}

TEST_F(BackdropTest, AnUnknownEffectOnBuilds22000To22499DoesNothing) {
    UseBuild(22000);
    UseSettings({4, untinted});
    BackdropLog log;
    ApplyBackdrop(frame_);
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(BackdropTest, WithoutTheExportOnlyTheDwmStepsRemain) {
    const SetWindowCompositionAttributeFn saved = SetWindowCompositionAttributePtr();
    SetWindowCompositionAttributePtr() = nullptr;
    Lines seen[4];
    const int cases[][2] = {{19045, 1}, {22000, 1}, {22000, 2}, {22621, 1}};
    for (int i = 0; i < 4; ++i) {
        UseBuild(cases[i][0]);
        UseSettings({cases[i][1], tinted});
        BackdropLog log;
        ApplyBackdrop(frame_);
        seen[i] = log.Take();
    }
    SetWindowCompositionAttributePtr() = saved;
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], (Lines{Attribute(1029, 0), Attribute(35, tinted)}));
    EXPECT_TRUE(seen[2].empty());
    EXPECT_EQ(seen[3], (Lines{ExtendTinted(), "flush", Attribute(1029, 0), blurOn}));
}

class FrameSubclassTest : public BackdropTest {
protected:
    void SetUp() override {
        BackdropTest::SetUp();
        UseBuild(22621);
        UseSettings({2, untinted});
        ASSERT_TRUE(SetWindowSubclass(frame_, FrameSubclassProc, 0, 0));
    }

    // The rectangle as FrameSubclassProc should leave it at the frame's DPI.
    RECT Inset(RECT rect) const {
        const UINT dpi = GetDpiForWindow(frame_);
        const int pad = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
        rect.left += GetSystemMetricsForDpi(SM_CXFRAME, dpi) + pad;
        rect.right -= GetSystemMetricsForDpi(SM_CXFRAME, dpi) + pad;
        rect.bottom -= GetSystemMetricsForDpi(SM_CYFRAME, dpi) + pad;
        return rect;
    }
};

void ExpectRect(const RECT& actual, const RECT& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

TEST_F(FrameSubclassTest, NcCalcSizeTurnsTheCaptionIntoClientAreaInBothForms) {
    const RECT window{100, 50, 740, 530};
    ASSERT_GT(GetSystemMetricsForDpi(SM_CXFRAME, GetDpiForWindow(frame_)), 0);

    BackdropLog log;
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = window;
    params.rgrc[1] = {1, 2, 3, 4};
    params.rgrc[2] = {5, 6, 7, 8};
    EXPECT_EQ(SendMessageW(frame_, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)), 0);
    ExpectRect(params.rgrc[0], Inset(window));
    ExpectRect(params.rgrc[1], {1, 2, 3, 4});
    ExpectRect(params.rgrc[2], {5, 6, 7, 8});

    RECT rect = window;
    EXPECT_EQ(SendMessageW(frame_, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect)), 0);
    ExpectRect(rect, Inset(window));
    EXPECT_TRUE(log.Take().empty()) << "the default processing does not run";

    SendMessageW(frame_, WM_NCCALCSIZE, FALSE, 0);
    EXPECT_EQ(log.Take(), Lines{"default WM_NCCALCSIZE"});
}

TEST_F(FrameSubclassTest, SizeExtendsByTheHighWordOfLParamBeforeTheDefaultProcessing) {
    BackdropLog log;
    SendMessageW(frame_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(777, 500));
    EXPECT_EQ(log.Take(), (Lines{Extend(0, 0, 500, 0), "flush", "default WM_SIZE"}));
}

TEST_F(FrameSubclassTest, ActivateExtendsAfterTheDefaultProcessing) {
    BackdropLog log;
    SendMessageW(frame_, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(log.Take(), (Lines{"default WM_ACTIVATE", ExtendWhole(), "flush"}));
}

TEST_F(FrameSubclassTest, ExtensionsFollowTheSettingsOfTheirMoment) {
    UseSettings({1, tinted});
    BackdropLog log;
    SendMessageW(frame_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 20));
    EXPECT_EQ(log.Take(), (Lines{ExtendTinted(), "flush", "default WM_SIZE"}));
}

TEST_F(FrameSubclassTest, AResizedFrameIsExtendedOverItsNewClientHeight) {
    BackdropLog log;
    ASSERT_TRUE(SetWindowPos(frame_, nullptr, 0, 0, 500, 400,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED));
    RECT window, client;
    GetWindowRect(frame_, &window);
    GetClientRect(frame_, &client);
    // The client area reaches the top edge of the frame.
    EXPECT_EQ(client.bottom, Inset(window).bottom - window.top);
    const Lines lines = log.Take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], Extend(0, 0, client.bottom, 0));
    EXPECT_EQ(lines[lines.size() - 2], "flush");
    EXPECT_EQ(lines.back(), "default WM_SIZE");
}

UINT WINAPI WindowAt192Dpi(HWND) {
    return 192;
}
// A metric that shows which index and DPI it was asked for.
int WINAPI MetricOfIndexAndDpi(int index, UINT dpi) {
    return index * 1000 + static_cast<int>(dpi);
}

// The per-DPI functions are looked up at run time: where user32 lacks them, as before
// Windows 10 1607, the frame's inset and the tinted caption margin take the 96-DPI answers.
TEST_F(FrameSubclassTest, DpiFunctionsLookedUpAtRunTimeFallBackTo96Dpi) {
    const DpiFunctions own = UserDpiFunctions;
    ASSERT_NE(own.dpiForWindow, nullptr);  // Wine's user32 has both
    ASSERT_NE(own.systemMetricForDpi, nullptr);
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

        Settings.effect = 1;
        Settings.blendColor = tinted;
        BackdropLog log;
        ExtendFrame(frame_, 20);
        EXPECT_EQ(log.Take(), (Lines{Extend(-1, 0, c.expected(SM_CYCAPTION) + 10, 0), "flush"}));
    }
    UserDpiFunctions = own;
}

// The frame follows the settings: an activation reads config.ini again when its time moved
// and applies the backdrop when what it shows changed; a change of app mode applies the
// tint of the new mode at once.
class SettingsFollowTest : public BackdropTest {
protected:
    void SetUp() override {
        BackdropTest::SetUp();
        UseBuild(22621);
        UseConfig("[config]\r\neffect=1\r\n");
        ASSERT_EQ(Settings.effect, 1);
        FollowSettings(frame_);
    }
    void TearDown() override {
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
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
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
        std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc) << text;
        StampAhead(secondsAhead);
    }
};

// The backdrop calls among the lines, without the frame's default processing (an activation
// may bring more than one WM_ACTIVATE from the system).
Lines Calls(const Lines& lines) {
    Lines calls;
    for (const std::string& line : lines) {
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
    EXPECT_EQ(Settings.effect, 1);

    SendMessageW(frame_, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_EQ(Settings.effect, 2);
    EXPECT_EQ(Calls(log.Take()), (Lines{ExtendWhole(), "flush", Attribute(1029, 1)}));
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "shown already";

    // A tint, then a file saved again unchanged.
    Edit("[config]\r\neffect=1\r\n[blend]\r\nr=40\r\ng=40\r\nb=40\r\na=128\r\n", 20);
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()),
              (Lines{ExtendTinted(), "flush", Attribute(1029, 0), blurOn, Accent(4, 3, tinted)}));
    StampAhead(30);
    SendMessageW(frame_, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{});

    // A frame that has not seen the last change catches up at its own activation.
    const HWND other = Keep(CreateTestWindow(L"FrostvaneTestFrame", nullptr));
    FollowSettings(other);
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
              (Lines{ExtendTinted(), "flush", Attribute(1029, 0), blurOn, Accent(4, 3, tinted)}));
    SendMessageW(other, changed, 0, 0);
    EXPECT_EQ(Calls(log.Take()),
              (Lines{ExtendTinted(), "flush", Attribute(1029, 0), blurOn, Accent(4, 3, tinted)}))
        << "a second frame of the process, the file read already";
    SendMessageW(frame_, changed, 0, 0);
    EXPECT_EQ(Calls(log.Take()), Lines{}) << "shown already";
}

TEST_F(SettingsFollowTest, AChangeOfAppModeAppliesThatModesTint) {
    host_test_personalize::ScopedLightTheme mode;
    UseConfig("[config]\r\neffect=1\r\n[blend.dark]\r\nr=40\r\ng=40\r\nb=40\r\na=128\r\n");
    mode.Set(1);
    BackdropLog log;
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_EQ(log.Take(),
              (Lines{ExtendWhole(), "flush", Attribute(1029, 0), blurOn, Attribute(38, 3)}))
        << "light: untinted";
    mode.Set(0);
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_TRUE(Settings.darkMode);
    EXPECT_EQ(log.Take(),
              (Lines{ExtendTinted(), "flush", Attribute(1029, 0), blurOn, Accent(4, 3, tinted)}));
    // Other changes of the desktop leave the backdrop alone.
    mode.Set(1);
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"));
    SendMessageW(frame_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSetX"));
    SendMessageW(frame_, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(Settings.darkMode);
}

}  // namespace
