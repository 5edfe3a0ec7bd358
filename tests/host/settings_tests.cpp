// config.ini into Settings, and the padded border width of builds below 22000, against the
// registry of the test prefix. SystemParametersInfoW is redirected in this executable so
// that no live metric of the shared desktop changes while other tests run.
#include "host/com_objects.h"
#include "host/module_state.h"
#include "host_test_support.h"
#include "platform/black_brush.h"
#include "platform/build.h"
#include "platform/module.h"
#include "platform/text.h"
#include "settings/border_width.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <optional>
#include <string>

using namespace Frostvane;

extern "C" decltype(&SystemParametersInfoW) __imp_SystemParametersInfoW;

using host_test::ScopedImportSlot;
using host_test::ScopedStringValue;

namespace {

// What reached SystemParametersInfoW(SPI_SETNONCLIENTMETRICS).
struct MetricsCalls {
    int count = 0;
    UINT size = 0;
    UINT cbSize = 0;
    int paddedBorderWidth = -1;
    LONG captionFontHeight = 0;
    UINT winIni = 99;
};
MetricsCalls Applied;
decltype(&SystemParametersInfoW) RealSystemParametersInfoW = nullptr;
// When set, the SET call waits for it before reading the metrics it was given.
HANDLE HoldMetricsThread = nullptr;
HANDLE MetricsThreadDone = nullptr;

BOOL WINAPI RecordingSystemParametersInfoW(UINT action, UINT param, PVOID data, UINT winIni) {
    if (action != SPI_SETNONCLIENTMETRICS) {
        return RealSystemParametersInfoW(action, param, data, winIni);
    }
    if (HoldMetricsThread) {
        WaitForSingleObject(HoldMetricsThread, 10000);
    }
    const auto* metrics = static_cast<const NONCLIENTMETRICSW*>(data);
    ++Applied.count;
    Applied.size = param;
    Applied.cbSize = metrics->cbSize;
    Applied.paddedBorderWidth = metrics->iPaddedBorderWidth;
    Applied.captionFontHeight = metrics->lfCaptionFont.lfHeight;
    Applied.winIni = winIni;
    if (MetricsThreadDone) {
        SetEvent(MetricsThreadDone);
    }
    return TRUE;
}

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return DirectoryOf(path);
}

std::wstring ConfigPath() {
    return ExecutableDirectory() + L"\\config.ini";
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // config.ini is looked for beside the module in ModuleHandle: here, this test binary.
        ModuleHandle = GetModuleHandleW(nullptr);
        DeleteFileW(ConfigPath().c_str());
        Applied = {};
        // Every load asks for high contrast through the redirected slot.
        RealSystemParametersInfoW =
            reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    }
    void TearDown() override {
        DeleteFileW(ConfigPath().c_str());
        BuildNumber = 22000;
        ModuleHandle = nullptr;
    }

    static void WriteConfig(const std::string& bytes) {
        std::ofstream file(ConfigPath().c_str(), std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    ScopedStringValue build_{HKEY_LOCAL_MACHINE, host_test::CurrentVersionKey,
                             L"CurrentBuildNumber"};
    ScopedStringValue border_{HKEY_CURRENT_USER, host_test::WindowMetricsKey, L"PaddedBorderWidth"};
    ScopedImportSlot spi_{&__imp_SystemParametersInfoW, RecordingSystemParametersInfoW};
};

std::string Utf16WithByteOrderMark(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string GarbageBytes() {
    std::string bytes;
    for (int i = 0; i < 600; ++i) {
        bytes += static_cast<char>((i * 73 + 11) % 256 | 0x80);
        if (i % 50 == 0) {
            bytes += '\0';
        }
    }
    return bytes;
}

}  // namespace

TEST_F(SettingsTest, ConfigFilesAcrossBuilds) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    struct Case {
        const char* name;
        std::optional<std::string> file;            // no file when empty
        std::optional<std::wstring> buildRegistry;  // the CurrentBuildNumber text, or none
        int effect;
        uint32_t blendColor;
        bool smallBorder;
    };
    const std::string blend0 = "[blend]\r\nr=0\r\ng=0\r\nb=0\r\na=0\r\n";
    const Case cases[] = {
        {"no file above 22000", std::nullopt, L"22621", 1, 0x00282828, true},
        {"no file at 22000", std::nullopt, L"22000", 0, 0x00282828, true},
        {"no file below 22000", std::nullopt, L"19045", 0, 0x00282828, true},
        {"no build number", std::nullopt, std::nullopt, 0, 0x00282828, true},
        {"build number 0 counts as none", "[config]\neffect=0\n", L"0", 0, 0x00282828, true},
        {"build number not a number", "[config]\neffect=0\n", L"abc", 0, 0x00282828, true},
        {"build number with blanks and a sign", "[config]\neffect=0\n", L"  +22001", 1, 0x00282828,
         true},
        {"empty file", "", L"22621", 1, 0x00282828, true},
        {"garbage bytes", GarbageBytes(), L"22621", 1, 0x00282828, true},
        {"blur at 22000", "[config]\neffect=0\n", L"22000", 0, 0x00282828, true},
        {"blur above 22000 is acrylic", "[config]\neffect=0\n", L"22001", 1, 0x00282828, true},
        {"acrylic", "[config]\neffect=1\n", L"19045", 1, 0x00282828, true},
        {"Mica below 22000", "[config]\neffect=2\n", L"19045", 2, 0x00282828, true},
        {"Mica above 22000", "[config]\neffect=2\n", L"22621", 2, 0x00282828, true},
        {"effect 3 is Mica Alt", "[config]\neffect=3\n", L"22621", 3, 0x00282828, true},
        {"effect 3 below 22000", "[config]\neffect=3\n", L"19045", 3, 0x00282828, true},
        {"effect 4", "[config]\neffect=4\n", L"22621", 1, 0x00282828, true},
        {"effect 4 below 22000", "[config]\neffect=4\n", L"19045", 0, 0x00282828, true},
        {"effect -1", "[config]\neffect=-1\n", L"19045", 0, 0x00282828, true},
        {"effect abc", "[config]\neffect=abc\n", L"22621", 1, 0x00282828, true},
        {"effect 2abc", "[config]\neffect=2abc\n", L"19045", 2, 0x00282828, true},
        {"red above 255", "[blend]\nr=300\n", L"22621", 1, 0x000000FF, true},
        {"red below 0", "[blend]\nr=-4\ng=9\n", L"22621", 1, 0x00000900, true},
        {"channels in place", "[blend]\nr=1\ng=2\nb=3\na=4\n", L"22621", 1, 0x04030201, true},
        {"white becomes F9F9F9", "[blend]\nr=255\ng=255\nb=255\na=100\n", L"22621", 1, 0x64F9F9F9,
         true},
        {"nearly white is kept", "[blend]\nr=255\ng=255\nb=254\n", L"22621", 1, 0x00FEFFFF, true},
        {"black becomes 282828", "[blend]\nr=0\ng=0\nb=0\na=255\n", L"22621", 1, 0xFF282828, true},
        {"all zero", blend0, L"22621", 1, 0x00282828, true},
        {"alpha clamped", "[blend]\nr=5\na=999999999999\n", L"22621", 1, 0xFF000005, true},
        {"smallBorder false", "[config]\nsmallBorder=false\n", L"22621", 1, 0x00282828, false},
        {"smallBorder False", "[config]\nsmallBorder=False\n", L"22621", 1, 0x00282828, true},
        {"smallBorder 0", "[config]\nsmallBorder=0\n", L"22621", 1, 0x00282828, true},
        {"smallBorder false below 22000", "[config]\nsmallBorder=false\n", L"19045", 0, 0x00282828,
         false},
        {"keys in the wrong section", "[blend]\neffect=2\nsmallBorder=false\n[config]\nr=7\n",
         L"22621", 1, 0x00282828, true},
        {"UTF-16 with a byte-order mark",
         Utf16WithByteOrderMark(L"[config]\r\neffect=2\r\nsmallBorder=false\r\n[blend]\r\nr=10\r\n"
                                L"g=20\r\nb=30\r\na=40\r\n"),
         L"22621", 2, 0x281E140A, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_.Set(c.buildRegistry);
        border_.Set(L"-60");
        DeleteFileW(ConfigPath().c_str());
        if (c.file) {
            WriteConfig(*c.file);
        }
        BuildNumber = 22000;
        ReadBuildNumber();
        LoadSettings();
        EXPECT_EQ(Settings.effect, c.effect);
        EXPECT_EQ(Settings.blendColor, c.blendColor);
        EXPECT_EQ(Settings.smallBorder, c.smallBorder);
    }
}

TEST_F(SettingsTest, TheBlackBrushIsMadeOnce) {
    LoadSettings();
    const HBRUSH brush = BlackBrush;
    ASSERT_NE(brush, nullptr);
    LOGBRUSH description = {};
    ASSERT_EQ(GetObjectW(brush, sizeof(description), &description), int(sizeof(description)));
    EXPECT_EQ(description.lbStyle, UINT(BS_SOLID));
    EXPECT_EQ(description.lbColor, RGB(0, 0, 0));
    LoadSettings();
    EXPECT_EQ(BlackBrush.load(), brush);
}

TEST_F(SettingsTest, TheFileIsReadAgainAtEveryLoad) {
    WriteConfig("[config]\neffect=2\n");
    LoadSettings();
    EXPECT_EQ(Settings.effect, 2);
    WriteConfig("[config]\neffect=1\n");
    LoadSettings();
    EXPECT_EQ(Settings.effect, 1);
}

TEST_F(SettingsTest, ReadIniStringGivesWholeValuesOrNothing) {
    std::string longValue(3000, 'x');
    WriteConfig("[config]\nname=" + longValue + "\n");
    EXPECT_EQ(ReadIniString(ConfigPath(), L"config", L"name"), std::wstring(3000, L'x'));
    EXPECT_EQ(ReadIniString(ConfigPath(), L"config", L"missing"), L"");
    EXPECT_EQ(ReadIniString(ConfigPath(), L"other", L"name"), L"");
    EXPECT_EQ(ReadIniString(ExecutableDirectory() + L"\\absent.ini", L"config", L"name"), L"");
}

// A file too large for the profile call's count reads as absent, without a huge buffer.
TEST_F(SettingsTest, AFileTooLargeToReadIsAbsent) {
    const std::wstring path = ExecutableDirectory() + L"\\huge.ini";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const char head[] = "[config]\neffect=2\n";
    DWORD written = 0;
    WriteFile(file, head, sizeof(head) - 1, &written, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = 0x100000000LL + 16;  // sparse: past what a DWORD counts
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    EXPECT_EQ(ReadIniString(path, L"config", L"effect"), L"");
    DeleteFileW(path.c_str());
}

TEST(SettingsParts, DecimalIntegers) {
    const std::pair<const wchar_t*, int> cases[] = {
        {L"42", 42},
        {L"  \t-7", -7},
        {L"+3", 3},
        {L"2abc", 2},
        {L"abc", 0},
        {L"", 0},
        {L"- 5", 0},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
        {L"2147483647", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"0x1F", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ParseDecimalInt(text), value) << static_cast<const void*>(text);
    }
}

TEST(SettingsParts, ModuleDirectory) {
    EXPECT_EQ(DirectoryOf(L"C:\\Program Files\\Frostvane\\Frostvane.dll"),
              L"C:\\Program Files\\Frostvane");
    EXPECT_EQ(DirectoryOf(L"Frostvane.dll"), L"Frostvane.dll");
    ModuleHandle = GetModuleHandleW(nullptr);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *wcsrchr(path, L'\\') = L'\0';
    EXPECT_EQ(GetModuleDirectory(), path);
    ModuleHandle = nullptr;
}

// Each row of the border width decision, from the stored value and smallBorder.
TEST_F(SettingsTest, BorderWidthDecision) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    NONCLIENTMETRICSW live = {};
    live.cbSize = sizeof(live);
    ASSERT_TRUE(RealSystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(live), &live, 0));

    struct Case {
        const char* name;
        int build;
        bool smallBorder;
        std::optional<std::wstring> stored;
        std::optional<std::wstring> after;
        int appliedWidth;  // -1: nothing applied
    };
    const Case cases[] = {
        {"on over -60", 19045, true, L"-60", L"0", 0},
        {"on over 0", 19045, true, L"0", L"0", -1},
        {"on over nothing", 19045, true, std::nullopt, L"0", 0},
        {"on over another width", 19045, true, L"-30", L"0", 0},
        {"off over 0", 19045, false, L"0", L"-60", 4},
        {"off over -60", 19045, false, L"-60", L"-60", -1},
        {"off over another width", 19045, false, L"-30", L"-30", -1},
        {"off over nothing", 19045, false, std::nullopt, std::nullopt, -1},
        {"build 22000", 22000, true, L"-60", L"-60", -1},
        {"build 22621", 22621, false, L"0", L"0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        border_.Set(c.stored);
        BuildNumber = c.build;
        Applied = {};
        AdjustBorderWidth(c.smallBorder);
        EXPECT_EQ(border_.Get(), c.after);
        if (c.after && c.after != c.stored) {
            auto value = host_test::ReadValue(HKEY_CURRENT_USER, host_test::WindowMetricsKey,
                                              L"PaddedBorderWidth");
            ASSERT_TRUE(value);
            EXPECT_EQ(value->type, DWORD(REG_SZ));
            EXPECT_EQ(value->data.size(), (c.after->size() + 1) * sizeof(wchar_t));
        }
        if (c.appliedWidth < 0) {
            EXPECT_EQ(Applied.count, 0);
        } else {
            EXPECT_EQ(Applied.count, 1);
            EXPECT_EQ(Applied.size, 504u);
            EXPECT_EQ(Applied.cbSize, 504u);
            EXPECT_EQ(Applied.paddedBorderWidth, c.appliedWidth);
            EXPECT_EQ(Applied.winIni, 0u);  // neither written to the profile nor broadcast
            EXPECT_EQ(Applied.captionFontHeight, live.lfCaptionFont.lfHeight);  // read live
        }
    }
}

// Overwrites a good stretch of the stack the caller just left.
__attribute__((noinline)) void ScribbleStack() {
    volatile char junk[16384];
    for (size_t i = 0; i < sizeof(junk); ++i) {
        junk[i] = static_cast<char>(0xA5);
    }
}

TEST_F(SettingsTest, ABlockedMetricsThreadHoldsLoadSettingsForTwoSecondsAtMost) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    build_.Set(L"19045");
    border_.Set(L"-60");
    BuildNumber = 22000;
    ReadBuildNumber();
    ASSERT_EQ(BuildNumber, 19045);
    HoldMetricsThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MetricsThreadDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    const auto start = std::chrono::steady_clock::now();
    LoadSettings();
    const auto held = std::chrono::steady_clock::now() - start;
    ScribbleStack();
    EXPECT_GE(held, std::chrono::milliseconds(1900));
    EXPECT_LT(held, std::chrono::milliseconds(3500));
    EXPECT_EQ(Applied.count, 0);  // still blocked inside the call
    EXPECT_EQ(border_.Get(), L"0");

    // Released after LoadSettings has returned, the thread still reads intact metrics.
    SetEvent(HoldMetricsThread);
    ASSERT_EQ(WaitForSingleObject(MetricsThreadDone, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Applied.count, 1);
    EXPECT_EQ(Applied.cbSize, 504u);
    EXPECT_EQ(Applied.paddedBorderWidth, 0);
    CloseHandle(HoldMetricsThread);
    CloseHandle(MetricsThreadDone);
    HoldMetricsThread = nullptr;
    MetricsThreadDone = nullptr;
}
