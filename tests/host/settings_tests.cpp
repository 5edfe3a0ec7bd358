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
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"

using namespace Frostvane;

// Drives the settings code from the outside: a test puts a config.ini, registry values or
// environment in place, calls a loading function, then compares the global Settings, the registry,
// the recorded metrics call and the log. SettingsTest prepares that state and redirects
// SystemParametersInfoW; LayeredSettingsTest adds a user's file and a policy on top. BuildNumber,
// ModuleHandle, Settings and Applied are process-wide, so each test must set what it depends on
// before loading. A build written to the registry takes effect only after ReadBuildNumber, which
// therefore comes before the load.
extern "C" decltype(&SystemParametersInfoW) __imp_SystemParametersInfoW;
// An import slot is the pointer that calls to an imported function go through. Exchanging it
// redirects the calls made from this executable and leaves other processes alone.
extern "C" decltype(&RegCreateKeyExW) __imp_RegCreateKeyExW;

using host_test::ScopedImportSlot;
using host_test::ScopedStringValue;

namespace {

// What reached SystemParametersInfoW(SPI_SETNONCLIENTMETRICS).
struct MetricsCalls {
    // The starting values are chosen so that an unrecorded call shows: 0 is a real border width
    // and a real winIni argument, so those two fields begin at -1 and 99.
    int count = 0;
    UINT size = 0;
    UINT cbSize = 0;
    int paddedBorderWidth = -1;
    LONG captionFontHeight = 0;
    UINT winIni = 99;
};
MetricsCalls Applied;
// The hook forwards through this pointer, so it must be filled from the import slot before a call
// is passed on. SetUp does that for each fixture test.
decltype(&SystemParametersInfoW) RealSystemParametersInfoW = nullptr;
// When set, the SET call waits for it before reading the metrics it was given.
HANDLE HoldMetricsThread = nullptr;
// Signalled after the whole record is written, so a test that has waited for it can read Applied
// without racing the thread that fills it.
HANDLE MetricsThreadDone = nullptr;

// When set, SPI_GETHIGHCONTRAST answers that high contrast is on.
bool FakeHighContrast = false;

// Stands in for the system call with three outcomes: a made-up high contrast answer when asked
// for, a recording of SPI_SETNONCLIENTMETRICS that changes nothing, and the real function for the
// rest.
BOOL WINAPI RecordingSystemParametersInfoW(UINT action, UINT param, PVOID data, UINT winIni) {
    // With the flag off, the query falls through to the real function, so the answer is then the
    // state of the desktop the tests run on.
    if (action == SPI_GETHIGHCONTRAST && FakeHighContrast) {
        auto* contrast = static_cast<HIGHCONTRASTW*>(data);
        contrast->dwFlags = HCF_HIGHCONTRASTON | HCF_AVAILABLE;
        contrast->lpszDefaultScheme = nullptr;
        return TRUE;
    }
    if (action != SPI_SETNONCLIENTMETRICS) {
        return RealSystemParametersInfoW(action, param, data, winIni);
    }
    // The wait ends after ten seconds even if the test never signals, so a failed test cannot
    // leave this thread blocked for good.
    if (HoldMetricsThread) {
        WaitForSingleObject(HoldMetricsThread, 10000);
    }
    // The metrics are read only after the wait. A caller that had released or reused their memory
    // in the meantime would show up as wrong values in the record.
    const auto* metrics = static_cast<const NONCLIENTMETRICSW*>(data);
    ++Applied.count;
    Applied.size = param;
    Applied.cbSize = metrics->cbSize;
    Applied.paddedBorderWidth = metrics->iPaddedBorderWidth;
    Applied.captionFontHeight = metrics->lfCaptionFont.lfHeight;
    Applied.winIni = winIni;
    // Must stay the last step before returning: the waiting test reads Applied as soon as this
    // event is set.
    if (MetricsThreadDone) {
        SetEvent(MetricsThreadDone);
    }
    // Reports success without forwarding, so the code under test carries on as if the width had
    // been applied.
    return TRUE;
}

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return DirectoryOf(path);
}

// The same path the loader works out for itself, because SetUp points ModuleHandle at this
// executable. Tests that write here therefore write the machine's file.
std::wstring ConfigPath() {
    return ExecutableDirectory() + L"\\config.ini";
}

// The scoped members are built before SetUp runs and destroyed after TearDown, so the redirected
// slot is already in place when SetUp asks it for the original function.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // config.ini is looked for beside the module in ModuleHandle: here, this test binary.
        ModuleHandle = GetModuleHandleW(nullptr);
        // A file left by an interrupted run would otherwise be read by tests that expect none.
        DeleteFileW(ConfigPath().c_str());
        Applied = {};
        // Every load asks for high contrast through the redirected slot.
        RealSystemParametersInfoW =
            reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
        FakeHighContrast = false;
        // The log of this test binary, apart from every other process's.
        appData_ = host_test::MakeTempDirectory(L"appdata");
        // Both the log and the user's config.ini are looked for under this variable, so pointing
        // it at a temporary folder also keeps a real user file out of the results.
        SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.c_str());
        // RemoveDirectoryW takes away only an empty directory, so the two logs go first. The last
        // delete is for the case where a plain file has the directory's name, as
        // AnUnwritableLogCostsOnlyTheLog arranges.
        DeleteFileW(LogFile().c_str());
        DeleteFileW((appData_ + L"\\Frostvane\\frostvane.old.log").c_str());
        RemoveDirectoryW((appData_ + L"\\Frostvane").c_str());
        DeleteFileW((appData_ + L"\\Frostvane").c_str());
    }
    void TearDown() override {
        FakeHighContrast = false;
        DeleteFileW(ConfigPath().c_str());
        // Tests assign BuildNumber directly or through the registry. Putting 22000 back keeps a
        // lower build from turning on the border width work in a later test.
        BuildNumber = 22000;
        ModuleHandle = nullptr;
    }

    // Binary mode keeps line ends, zero bytes and UTF-16 text exactly as given. The stream is
    // flushed and closed when the function returns, so a load right after it sees the whole file.
    static void WriteConfig(const std::string& bytes) {
        std::ofstream file(ConfigPath().c_str(), std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::wstring LogFile() const { return appData_ + L"\\Frostvane\\frostvane.log"; }
    // The lines of this process's log.
    std::vector<std::string> LogLines() const {
        // Lines are split at \n in binary mode, so a \r would stay at the end of a line; callers
        // search for parts and do not compare whole lines. A log that does not exist gives an
        // empty list.
        std::vector<std::string> lines;
        std::ifstream file(LogFile().c_str(), std::ios::binary);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    size_t LogLinesWith(const std::string& part) const {
        // Counts matching lines, not occurrences: a line holding the text twice adds one. The log
        // grows during a test, so tests with several rounds compare against a count taken
        // beforehand.
        size_t count = 0;
        for (const std::string& line : LogLines()) {
            count += line.find(part) != std::string::npos;
        }
        return count;
    }

    std::wstring appData_;
    // The text ReadBuildNumber parses. Setting it has no effect on BuildNumber until that function
    // is called.
    ScopedStringValue build_{HKEY_LOCAL_MACHINE, host_test::CurrentVersionKey,
                             L"CurrentBuildNumber"};
    // The stored width in twips, as text, which AdjustBorderWidth compares and rewrites. "-60" is
    // the value it falls back to when there is nothing of the user's to put back.
    ScopedStringValue border_{HKEY_CURRENT_USER, host_test::WindowMetricsKey, L"PaddedBorderWidth"};
    // The user's own width, saved before the first change; the uninstaller reads it too.
    ScopedStringValue saved_{HKEY_CURRENT_USER, L"Software\\Frostvane", L"PaddedBorderWidth"};
    // Holds the redirection for the life of the fixture. Original() is what the hook needs to
    // reach the real function.
    ScopedImportSlot spi_{&__imp_SystemParametersInfoW, RecordingSystemParametersInfoW};
};

// Writes each 16-bit unit low byte first, matching the FF FE mark: '[' (0x005B) becomes 5B 00. The
// config file case needs these bytes unaltered, which is why WriteConfig is binary.
std::string Utf16WithByteOrderMark(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Fixed bytes, so a failure can be repeated. The | 0x80 applies after the remainder, as in 11 |
// 0x80 = 0x8B for i = 0, so no bracket, equals sign or line end can appear. A zero byte follows at
// i = 0, 50 and so on to 550, twelve in all, making 612 bytes.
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

// Each row is a file and a build, and the settings they must give. An effect that is missing, not
// a number or out of range becomes the build's default: acrylic (1) above 22000, blur (0)
// otherwise. Blur asked for above 22000 also becomes acrylic.
TEST_F(SettingsTest, ConfigFilesAcrossBuilds) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    struct Case {
        const char* name;
        std::optional<std::string> file;            // no file when empty
        // Kept as text because its parsing is tested too: "0" and "abc" count as no build, while "
        // +22001" is accepted with its blanks and sign.
        std::optional<std::wstring> buildRegistry;  // the CurrentBuildNumber text, or none
        int effect;
        // Packed as alpha, blue, green, red from the top byte down: r=1, g=2, b=3, a=4 gives
        // 0x04030201. Channels are clamped to 0..255 first, so r=300 gives 0xFF and r=-4 gives 0.
        uint32_t blendColor;
        bool smallBorder;
    };
    // Zeros written out must give the same colour as no file at all: pure black is replaced by
    // 282828, and the alpha stays 0.
    const std::string blend0 = "[blend]\r\nr=0\r\ng=0\r\nb=0\r\na=0\r\n";
    // Only exact black and exact white are replaced, and the alpha is kept: 255,255,255 with a=100
    // gives 0x64F9F9F9, while 255,255,254 stays as it is. A key counts only in its own section, so
    // effect under [blend] and r under [config] change nothing.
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
        {"smallBorder False", "[config]\nsmallBorder=False\n", L"22621", 1, 0x00282828, false},
        {"smallBorder FALSE", "[config]\nsmallBorder=FALSE\n", L"22621", 1, 0x00282828, false},
        {"smallBorder TRUE", "[config]\nsmallBorder=TRUE\n", L"22621", 1, 0x00282828, true},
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
        // LoadSettings also adjusts the border on builds below 22000, so a row could otherwise
        // start from the width the row before it left behind.
        border_.Set(L"-60");
        DeleteFileW(ConfigPath().c_str());
        if (c.file) {
            WriteConfig(*c.file);
        }
        // Keeps a build read for one row from reaching the next, which matters for the rows whose
        // registry text gives no usable number.
        BuildNumber = 22000;
        // Must come before the load, since both the default effect and the border work depend on
        // the build.
        ReadBuildNumber();
        LoadSettings();
        EXPECT_EQ(static_cast<int>(Settings.effect.load()), c.effect);
        EXPECT_EQ(Settings.blendColor, c.blendColor);
        EXPECT_EQ(Settings.smallBorder, c.smallBorder);
    }
}

// Loading twice must leave the same brush in place. A new one at each load would use up a GDI
// object every time and change the handle under code that had already taken it.
TEST_F(SettingsTest, TheBlackBrushIsMadeOnce) {
    LoadSettings();
    const HBRUSH brush = BlackBrush;
    ASSERT_NE(brush, nullptr);
    LOGBRUSH description = {};
    // GetObjectW returns the number of bytes it stored, so equality with the structure's size
    // shows that the fields checked next were really filled.
    ASSERT_EQ(GetObjectW(brush, sizeof(description), &description), int(sizeof(description)));
    EXPECT_EQ(description.lbStyle, UINT(BS_SOLID));
    EXPECT_EQ(description.lbColor, RGB(0, 0, 0));
    LoadSettings();
    EXPECT_EQ(BlackBrush.load(), brush);
}

// Both files have the same length and are written moments apart, so neither size nor time is sure
// to tell them apart. LoadSettings must read regardless; skipping an unchanged file is the
// business of ReloadSettingsIfChanged.
TEST_F(SettingsTest, TheFileIsReadAgainAtEveryLoad) {
    WriteConfig("[config]\neffect=2\n");
    LoadSettings();
    EXPECT_EQ(Settings.effect, Effect::Mica);
    WriteConfig("[config]\neffect=1\n");
    LoadSettings();
    EXPECT_EQ(Settings.effect, Effect::Acrylic);
}

// A missing key, section or file all give an empty string, so a caller cannot tell them apart. A
// value that is present must come back whole, here 3000 characters, far beyond a MAX_PATH buffer.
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
    // Kept apart from config.ini, as ReadIniString takes the path directly and no settings are
    // loaded here.
    const std::wstring path = ExecutableDirectory() + L"\\huge.ini";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Valid settings at the very start of the file: the empty result below can then come only from
    // the size, not from a key that is not there.
    const char head[] = "[config]\neffect=2\n";
    DWORD written = 0;
    // sizeof counts the terminating zero of the literal, which must not end up in the file.
    WriteFile(file, head, sizeof(head) - 1, &written, nullptr);
    LARGE_INTEGER end;
    // The low 32 bits of this size are 16, so code that kept only those would take the file for
    // one of 16 bytes.
    end.QuadPart = 0x100000000LL + 16;  // sparse: past what a DWORD counts
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    EXPECT_EQ(ReadIniString(path, L"config", L"effect"), L"");
    DeleteFileW(path.c_str());
}

// Blanks and tabs are skipped, one sign is taken, and digits are read up to the first other
// character: "2abc" gives 2 and "0x1F" gives 0. A blank after the sign leaves no digits, so "- 5"
// gives 0. Values beyond an int stop at INT_MAX or INT_MIN and do not wrap.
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

// A path without a backslash comes back unchanged, not empty, so a caller that appends a file name
// to it gets "Frostvane.dll\..." and not a path from the root.
TEST(SettingsParts, ModuleDirectory) {
    EXPECT_EQ(DirectoryOf(L"C:\\Program Files\\Frostvane\\Frostvane.dll"),
              L"C:\\Program Files\\Frostvane");
    EXPECT_EQ(DirectoryOf(L"Frostvane.dll"), L"Frostvane.dll");
    // This test has no fixture, so it sets the handle GetModuleDirectory depends on and clears it
    // again at the end.
    ModuleHandle = GetModuleHandleW(nullptr);
    // The expected directory is cut out by hand, so that the check of GetModuleDirectory does not
    // lean on DirectoryOf.
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *wcsrchr(path, L'\\') = L'\0';
    EXPECT_EQ(GetModuleDirectory(), path);
    ModuleHandle = nullptr;
}

// Each row of the border width decision, from the stored value and smallBorder.
TEST_F(SettingsTest, BorderWidthDecision) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    // Read through the real function to compare with what is applied: the SET call carries the
    // whole structure, so fonts and sizes must be the desktop's current ones or they would be
    // overwritten. cbSize has to be filled in before the query.
    NONCLIENTMETRICSW live = {};
    live.cbSize = sizeof(live);
    ASSERT_TRUE(RealSystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(live), &live, 0));

    struct Case {
        const char* name;
        int build;
        bool smallBorder;
        // No value here means the registry value is absent, which is not the same as an empty
        // text.
        std::optional<std::wstring> stored;
        std::optional<std::wstring> after;
        int appliedWidth;  // -1: nothing applied
    };
    // Turning smallBorder on writes "0" unless it is there already. Turning it off changes only a
    // stored "0", into "-60", since another width was not put there by smallBorder. From build
    // 22000 on, nothing is touched. The applied width is in pixels at 15 twips each: -60 becomes
    // 4.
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
        // With a saved width present, turning smallBorder off would put that back instead of -60.
        // The rows that turn it on may also leave a saved width for the next row.
        saved_.Set(std::nullopt);
        BuildNumber = c.build;
        // Cleared for each row so that count shows what this one call applied.
        Applied = {};
        AdjustBorderWidth(c.smallBorder);
        EXPECT_EQ(border_.Get(), c.after);
        // The raw value is looked at only where it was rewritten; in the other rows it is still
        // the one the test itself stored.
        if (c.after && c.after != c.stored) {
            auto value = host_test::ReadValue(HKEY_CURRENT_USER, host_test::WindowMetricsKey,
                                              L"PaddedBorderWidth");
            ASSERT_TRUE(value);
            EXPECT_EQ(value->type, DWORD(REG_SZ));
            // The stored size includes the terminating zero, as REG_SZ data should: "0" takes 4
            // bytes and "-60" takes 8.
            EXPECT_EQ(value->data.size(), (c.after->size() + 1) * sizeof(wchar_t));
        }
        if (c.appliedWidth < 0) {
            EXPECT_EQ(Applied.count, 0);
        } else {
            EXPECT_EQ(Applied.count, 1);
            // 504 is the size of NONCLIENTMETRICSW with iPaddedBorderWidth in it: eleven 4-byte
            // integers (44) and five LOGFONTW of 92 bytes (460). Without that last member the
            // width could not be passed at all.
            EXPECT_EQ(Applied.size, 504u);
            EXPECT_EQ(Applied.cbSize, 504u);
            EXPECT_EQ(Applied.paddedBorderWidth, c.appliedWidth);
            EXPECT_EQ(Applied.winIni, 0u);  // neither written to the profile nor broadcast
            EXPECT_EQ(Applied.captionFontHeight, live.lfCaptionFont.lfHeight);  // read live
        }
    }
}

// The user's own width survives Frostvane: saved under HKCU\Software\Frostvane (REG_SZ,
// the same text) before the first change to "0", kept when saved already, and put back
// when smallBorder is turned off.
TEST_F(SettingsTest, TheUsersOwnBorderWidthIsSavedAndPutBack) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    using Text = std::optional<std::wstring>;
    // Steps run in order on the same registry state, so each one starts from what the step before
    // it left.
    struct Step {
        bool smallBorder;
        Text after;        // WindowMetrics' width afterwards
        Text savedAfter;   // the saved width afterwards
        int appliedWidth;  // -1: nothing applied
    };
    struct Case {
        const char* name;
        int build;
        // The saved width a case starts with stands for a change made in an earlier run.
        Text stored, saved;  // before the first step
        std::vector<Step> steps;
    };
    // In the first case -30 is saved and the border set to 0; a second "on" does nothing; "off"
    // restores -30, removes the saved copy and applies 30 / 15 = 2 pixels. In the second, the
    // saved -90 outranks the -45 found in place, so -90 comes back as 6 pixels. A saved "0" is no
    // width to return to, and -60 is used.
    const Case cases[] = {
        {"saved at the first change, put back when off",
         19045,
         L"-30",
         std::nullopt,
         {{true, L"0", L"-30", 0}, {true, L"0", L"-30", -1}, {false, L"-30", std::nullopt, 2}}},
        {"a width saved already is kept",
         19045,
         L"-45",
         L"-90",
         {{true, L"0", L"-90", 0}, {false, L"-90", std::nullopt, 6}}},
        {"changed again after being put back: saved anew",
         19045,
         L"-30",
         std::nullopt,
         {{true, L"0", L"-30", 0},
          {false, L"-30", std::nullopt, 2},
          {true, L"0", L"-30", 0},
          {false, L"-30", std::nullopt, 2}}},
        {"no width of the user's: nothing saved, -60 put back",
         19045,
         std::nullopt,
         std::nullopt,
         {{true, L"0", std::nullopt, 0}, {false, L"-60", std::nullopt, 4}}},
        {"the user's own 0 needs no change",
         19045,
         L"0",
         std::nullopt,
         {{true, L"0", std::nullopt, -1}}},
        {"a saved 0 is not put back", 19045, L"0", L"0", {{false, L"-60", std::nullopt, 4}}},
        {"off without a change: nothing saved",
         19045,
         L"-30",
         std::nullopt,
         {{false, L"-30", std::nullopt, -1}}},
        {"build 22000: nothing saved",
         22000,
         L"-30",
         std::nullopt,
         {{true, L"-30", std::nullopt, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set once per case and not per step: resetting them inside the loop would hide whether
        // saving and putting back work together.
        border_.Set(c.stored);
        saved_.Set(c.saved);
        BuildNumber = c.build;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Adds the step's index to a failure message, since the case name alone does not tell
            // two steps with equal expectations apart.
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            // The count must cover this step alone, or a repeated "on" that applies nothing would
            // still show the earlier call.
            Applied = {};
            AdjustBorderWidth(step.smallBorder);
            EXPECT_EQ(border_.Get(), step.after);
            EXPECT_EQ(saved_.Get(), step.savedAfter);
            if (step.savedAfter) {
                // Get gives only the text, so the value is read again for its type and its size
                // with the terminating zero.
                const auto value = host_test::ReadValue(HKEY_CURRENT_USER, L"Software\\Frostvane",
                                                        L"PaddedBorderWidth");
                ASSERT_TRUE(value);
                EXPECT_EQ(value->type, DWORD(REG_SZ));
                EXPECT_EQ(value->data.size(), (step.savedAfter->size() + 1) * sizeof(wchar_t));
            }
            // At most one call per step: a second one with the same width would go unnoticed if
            // only the width were compared.
            EXPECT_EQ(Applied.count, step.appliedWidth < 0 ? 0 : 1);
            if (step.appliedWidth >= 0) {
                EXPECT_EQ(Applied.paddedBorderWidth, step.appliedWidth);
            }
        }
    }
}

// HKCU\Software\Frostvane made unwritable for one test: its key cannot be created, or it is
// opened without the right to set values.
ScopedImportSlot* CreateKeySlot = nullptr;
// Which refusal the hook imitates. Create makes the call itself fail; SetValue lets it succeed
// with a key that can only be queried, so the failure comes later, when the value is written. None
// passes calls through unchanged.
enum class Refusal { None, Create, SetValue } Refused = Refusal::None;

// Takes the place of RegCreateKeyExW while a ScopedImportSlot holds it. CreateKeySlot must point
// to that slot before the first call, because calls that are not refused are passed on through it.
LSTATUS WINAPI GuardedRegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR cls,
                                      DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                                      PHKEY key, LPDWORD disposition) {
    // Key names in the registry ignore case, so the comparison does too. Other keys, WindowMetrics
    // among them, pass untouched: the border itself stays writable, and only the saving is
    // refused.
    const bool frostvane =
        root == HKEY_CURRENT_USER && subKey && _wcsicmp(subKey, L"Software\\Frostvane") == 0;
    if (frostvane && Refused == Refusal::Create) {
        return ERROR_ACCESS_DENIED;
    }
    if (frostvane && Refused == Refusal::SetValue) {
        // Replaces the access asked for rather than failing, so the caller gets a valid key and
        // must notice the error when it sets the value.
        access = KEY_QUERY_VALUE;
    }
    // A plain call to RegCreateKeyExW would go through the redirected slot and come straight back
    // here without end.
    const auto real = reinterpret_cast<decltype(&RegCreateKeyExW)>(CreateKeySlot->Original());
    return real(root, subKey, reserved, cls, options, access, security, key, disposition);
}

// An editor or a sync client holding config.ini open with delete access: the settings are
// still the file's (Mica here), not the defaults (acrylic).
TEST_F(SettingsTest, AConfigHeldOpenWithDeleteAccessIsStillRead) {
    // At this build the default is acrylic, so Mica below can only have come from the file.
    build_.Set(L"22621");
    ReadBuildNumber();
    WriteConfig("[config]\neffect=2\n");
    // Sharing is checked in both directions: a later reader gets in only if its own share mode
    // allows the write and delete access already granted here. A reader that shares less would
    // fail to open the file and fall back to the defaults.
    const HANDLE held = CreateFileW(ConfigPath().c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LoadSettings();
    EXPECT_EQ(Settings.effect, Effect::Mica);
    // Closed only after the checks, since the load must happen while the file is held. TearDown
    // can delete the file once the handle is gone.
    CloseHandle(held);
}

// The user's width is changed only once it is saved: where HKCU\Software\Frostvane cannot
// be written, the border stays as the user set it, turning smallBorder off later puts back
// nothing else, and the log says why.
TEST_F(SettingsTest, AWidthThatCannotBeSavedIsNeverChanged) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    BuildNumber = 19045;
    // A local redirection on top of the fixture's own, so that registry calls are intercepted in
    // this test only.
    ScopedImportSlot createKey(&__imp_RegCreateKeyExW, GuardedRegCreateKeyExW);
    CreateKeySlot = &createKey;
    for (const Refusal refusal : {Refusal::Create, Refusal::SetValue}) {
        SCOPED_TRACE(refusal == Refusal::Create ? "the key cannot be created"
                                                : "the value cannot be set");
        // Lifted while the test writes its own values, so that the refusal meets only the calls
        // made by AdjustBorderWidth.
        Refused = Refusal::None;
        border_.Set(L"-120");
        saved_.Set(std::nullopt);
        Refused = refusal;
        // Both refusals log the same text, so the second round starts with two such lines already
        // there.
        const size_t before = LogLinesWith("cannot be saved");
        // Turning smallBorder on twice must try and give up twice, which accounts for the two log
        // lines. Turning it off then finds -120, which is not "0", and no saved width, so it
        // changes and logs nothing.
        for (const bool smallBorder : {true, true, false}) {
            Applied = {};
            AdjustBorderWidth(smallBorder);
            EXPECT_EQ(border_.Get(), L"-120");
            EXPECT_EQ(saved_.Get(), std::nullopt);
            EXPECT_EQ(Applied.count, 0);
        }
        EXPECT_EQ(LogLinesWith("border: the width -120 cannot be saved"), before + 2);
    }
    // A width saved before needs no saving now: the change goes ahead.
    Refused = Refusal::None;
    // The loop left the border at -120. With the same width already saved, the change must succeed
    // although creating the key is refused again right after.
    saved_.Set(L"-120");
    Refused = Refusal::Create;
    Applied = {};
    AdjustBorderWidth(true);
    EXPECT_EQ(border_.Get(), L"0");
    EXPECT_EQ(Applied.count, 1);
    Refused = Refusal::None;
    // createKey is a local object, so the pointer must not outlive this test.
    CreateKeySlot = nullptr;
}

// Overwrites a good stretch of the stack the caller just left.
__attribute__((noinline)) void ScribbleStack() {
    // volatile keeps the compiler from dropping writes nobody reads. The function has a frame of
    // its own, which lies where the frames of the call just finished were, so metrics kept there
    // would turn into 0xA5 bytes.
    volatile char junk[16384];
    for (size_t i = 0; i < sizeof(junk); ++i) {
        junk[i] = static_cast<char>(0xA5);
    }
}

// The system call can block on another program's window, so it runs on a thread of its own that
// LoadSettings waits for only so long. The test holds that thread, checks the time, then lets it
// finish after LoadSettings is gone.
TEST_F(SettingsTest, ABlockedMetricsThreadHoldsLoadSettingsForTwoSecondsAtMost) {
    RealSystemParametersInfoW = reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
    build_.Set(L"19045");
    border_.Set(L"-60");
    BuildNumber = 22000;
    ReadBuildNumber();
    // Without a build below 22000 there would be no border work, no thread and nothing to time.
    ASSERT_EQ(BuildNumber, 19045);
    // Both events are manual-reset and start unsignalled, so the hook blocks until the test
    // releases it, and a signal given before the other side waits is not lost.
    HoldMetricsThread = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MetricsThreadDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    const auto start = std::chrono::steady_clock::now();
    LoadSettings();
    const auto held = std::chrono::steady_clock::now() - start;
    // Comes directly after LoadSettings and before the thread is released. Metrics left on the
    // finished call's stack would then be read with a cbSize of 0xA5A5A5A5 instead of 504.
    ScribbleStack();
    // The bounds leave room around the two seconds: a little below for timer resolution, and more
    // above for a busy machine.
    EXPECT_GE(held, std::chrono::milliseconds(1900));
    EXPECT_LT(held, std::chrono::milliseconds(3500));
    EXPECT_EQ(Applied.count, 0);  // still blocked inside the call
    // The registry is already changed although the live metric is still waiting, so a blocked
    // window does not cost the stored setting.
    EXPECT_EQ(border_.Get(), L"0");

    // Released after LoadSettings has returned, the thread still reads intact metrics.
    SetEvent(HoldMetricsThread);
    // Waiting here also keeps the handles open until the thread has finished with the record; only
    // then may they be closed.
    ASSERT_EQ(WaitForSingleObject(MetricsThreadDone, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Applied.count, 1);
    EXPECT_EQ(Applied.cbSize, 504u);
    EXPECT_EQ(Applied.paddedBorderWidth, 0);
    CloseHandle(HoldMetricsThread);
    CloseHandle(MetricsThreadDone);
    // The hook tests these for null. Left as they were, later calls would wait on and signal
    // closed handles.
    HoldMetricsThread = nullptr;
    MetricsThreadDone = nullptr;
}

namespace {

// Writes a file of `size` bytes that begins with `head` and goes on with comment lines; past
// `dense` bytes the rest is left unwritten (a sparse end of zeros).
bool WriteSizedFile(const std::wstring& path, const std::string& head, uint64_t size,
                    uint64_t dense) {
    // CREATE_ALWAYS empties an existing file, so the size is the one asked for and not that of a
    // longer file from before.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::string bytes = head;
    // Only this much is held in memory and written. For a size of 64 MiB and a dense part of 64
    // KiB that is 64 KiB; a size below the dense part is written in full.
    const uint64_t written = std::min(size, dense);
    while (bytes.size() < written) {
        // Each filler line takes up to 72 bytes: the semicolon, at most 70 letters and the line
        // end. As comment lines they add length without adding settings.
        bytes += ";" + std::string(std::min<uint64_t>(70, written - bytes.size()), 'x') + "\n";
    }
    // The last filler line can run past the target, so the text is cut to the exact byte. The
    // tests at 65535, 65536 and 65537 bytes depend on that.
    bytes.resize(static_cast<size_t>(written));
    DWORD done = 0;
    // A write that stores fewer bytes than asked counts as a failure, or the case would test a
    // different size from the one it names.
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size();
    if (size > written) {
        LARGE_INTEGER end;
        // Moving the file pointer past the end and setting the end there extends the file without
        // writing; the added part reads as zeros.
        end.QuadPart = static_cast<LONGLONG>(size);
        ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

// Whatever its size, a file is read within 64 KiB: up to that it is read whole, beyond it
// it reads as absent, with a line in the log.
TEST_F(SettingsTest, FileSizes) {
    // The default at this build is acrylic and the file asks for Mica, so the effect shows whether
    // the file was read.
    build_.Set(L"22621");
    ReadBuildNumber();
    const std::string head = "[config]\r\neffect=2\r\n[blend]\r\na=9\r\n";
    struct Case {
        const char* name;
        uint64_t size;
        uint64_t dense;
        bool read;
    };
    constexpr uint64_t KiB = 1024;
    // The limit itself is still read: 65536 bytes pass and 65537 do not. The last size is 16 in
    // its low 32 bits, so it would look tiny if cut to a DWORD. Large files are dense only for
    // their first 64 KiB.
    const Case cases[] = {
        {"the settings alone", head.size(), head.size(), true},
        {"1 KiB", KiB, KiB, true},
        {"64 KiB less a byte", 64 * KiB - 1, 64 * KiB, true},
        {"64 KiB", 64 * KiB, 64 * KiB, true},
        {"64 KiB and a byte", 64 * KiB + 1, 64 * KiB + 1, false},
        {"1 MiB", 1024 * KiB, 1024 * KiB, false},
        {"64 MiB", 64 * 1024 * KiB, 64 * KiB, false},
        {"4 GiB and 16 bytes", 4 * 1024 * 1024 * KiB + 16, 64 * KiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A load without the file between two cases, so the log names each anew.
        DeleteFileW(ConfigPath().c_str());
        LoadSettings();
        ASSERT_TRUE(WriteSizedFile(ConfigPath(), head, c.size, c.dense));
        // Each reading also names its outcome in the log, and a load logs it again only when it
        // differs from the last one.
        const char* const reading =
            c.read ? "settings file=read effect=2" : "settings file=too-large";
        // The counts before the load are needed because all cases write to the same log.
        const size_t tooLargeBefore = LogLinesWith("larger than 65536 bytes");
        const size_t readingBefore = LogLinesWith(reading);
        LoadSettings();
        EXPECT_EQ(Settings.effect, c.read ? Effect::Mica : Effect::Acrylic);
        // The file sets only a=9, so the colour is black and becomes 282828 under alpha 09. For a
        // refused file the alpha is 0 as well, as with no file.
        EXPECT_EQ(Settings.blendColor, c.read ? 0x09282828u : 0x00282828u);
        EXPECT_EQ(LogLinesWith("larger than 65536 bytes"), tooLargeBefore + (c.read ? 0 : 1));
        EXPECT_EQ(LogLinesWith(reading), readingBefore + 1);
        // A single value read directly keeps to the same limit as a load, so the two cannot
        // disagree about one file.
        EXPECT_EQ(ReadIniString(ConfigPath(), L"config", L"effect"), c.read ? L"2" : L"");
        DeleteFileW(ConfigPath().c_str());
    }
}

// The keys and sections that came after the first six: enabled, guard, [blend.light],
// [blend.dark], and the desktop's state read with them.
TEST_F(SettingsTest, SwitchesModesAndTheDesktop) {
    // Whatever the desktop has stored for these two values decides which colour is shown and
    // whether windows are restyled, so each row sets or removes both.
    host_test::ScopedDwordValue lightTheme(HKEY_CURRENT_USER, host_test::PersonalizeKey,
                                           L"AppsUseLightTheme");
    host_test::ScopedDwordValue transparency(HKEY_CURRENT_USER, host_test::PersonalizeKey,
                                             L"EnableTransparency");
    build_.Set(L"22621");
    ReadBuildNumber();
    // One row is a file, the desktop's state, and the result. light and dark are the colours for
    // each mode; shown is the one in force for the current mode.
    struct Case {
        const char* name;
        std::string file;
        // 1 is light mode and 0 dark. A missing value counts as light, as the row with a dark
        // section and no stored mode shows.
        std::optional<DWORD> appsUseLightTheme;
        std::optional<DWORD> enableTransparency;
        bool highContrast;
        bool enabled;
        bool guard;
        uint32_t light;
        uint32_t dark;
        uint32_t shown;  // blendColor
        // Not the same as enabled: with transparency off or high contrast on, enabled stays true
        // while folder windows are left alone.
        bool restyled;
    };
    const std::string blend = "[blend]\nr=1\ng=2\nb=3\na=4\n";
    const uint32_t both = 0x04030201;
    // A switch changes only for true or false in any letter case; "0", "no", an empty value or
    // "false ; off" keep the default. A mode's section replaces [blend] as a whole: [blend.dark]
    // with r=50 and a=200 gives 0xC8000032, with no green or blue from [blend]. Even its bare
    // header counts and gives 0x00282828.
    const Case cases[] = {
        {"nothing", "", std::nullopt, std::nullopt, false, true, true, 0x00282828, 0x00282828,
         0x00282828, true},
        {"enabled false", "[config]\nenabled=false\n", 1, 1, false, false, true, 0x00282828,
         0x00282828, 0x00282828, false},
        {"enabled FALSE", "[config]\nenabled=FALSE\n", 1, 1, false, false, true, 0x00282828,
         0x00282828, 0x00282828, false},
        {"enabled true", "[config]\nenabled=true\n", 1, 1, false, true, true, 0x00282828,
         0x00282828, 0x00282828, true},
        {"enabled 0 keeps the default", "[config]\nenabled=0\n", 1, 1, false, true, true,
         0x00282828, 0x00282828, 0x00282828, true},
        {"enabled no keeps the default", "[config]\nenabled=no\n", 1, 1, false, true, true,
         0x00282828, 0x00282828, 0x00282828, true},
        {"enabled with a comment keeps the default", "[config]\nenabled=false ; off\n", 1, 1, false,
         true, true, 0x00282828, 0x00282828, 0x00282828, true},
        {"enabled empty keeps the default", "[config]\nenabled=\n", 1, 1, false, true, true,
         0x00282828, 0x00282828, 0x00282828, true},
        {"enabled in another section", "[blend]\nenabled=false\n", 1, 1, false, true, true,
         0x00282828, 0x00282828, 0x00282828, true},
        {"guard false", "[config]\nguard=false\n", 1, 1, false, true, false, 0x00282828, 0x00282828,
         0x00282828, true},
        {"guard off keeps the default", "[config]\nguard=off\n", 1, 1, false, true, true,
         0x00282828, 0x00282828, 0x00282828, true},
        {"blend alone, light mode", blend, 1, 1, false, true, true, both, both, both, true},
        {"blend alone, dark mode", blend, 0, 1, false, true, true, both, both, both, true},
        {"a dark section in dark mode", blend + "[blend.dark]\nr=50\na=200\n", 0, 1, false, true,
         true, both, 0xC8000032, 0xC8000032, true},
        {"a dark section in light mode", blend + "[blend.dark]\nr=50\na=200\n", 1, 1, false, true,
         true, both, 0xC8000032, both, true},
        {"a dark section, no mode stored", blend + "[blend.dark]\nr=50\na=200\n", std::nullopt, 1,
         false, true, true, both, 0xC8000032, both, true},
        {"a light section in light mode", "[BLEND.LIGHT]\nr=255\ng=255\nb=255\na=10\n" + blend, 1,
         1, false, true, true, 0x0AF9F9F9, both, 0x0AF9F9F9, true},
        {"an empty dark section", blend + "[blend.dark]\n", 0, 1, false, true, true, both,
         0x00282828, 0x00282828, true},
        {"transparency off", "", 1, 0, false, true, true, 0x00282828, 0x00282828, 0x00282828,
         false},
        {"transparency on", "", 1, 1, false, true, true, 0x00282828, 0x00282828, 0x00282828, true},
        {"high contrast", "", 1, 1, true, true, true, 0x00282828, 0x00282828, 0x00282828, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(ConfigPath().c_str());
        // An empty text stands for no file at all here, unlike in ConfigFilesAcrossBuilds, where
        // an empty file is a case of its own.
        if (!c.file.empty()) {
            WriteConfig(c.file);
        }
        lightTheme.Set(c.appsUseLightTheme);
        transparency.Set(c.enableTransparency);
        // Set before the load, because the desktop's state is read together with the file.
        FakeHighContrast = c.highContrast;
        LoadSettings();
        EXPECT_EQ(Settings.enabled, c.enabled);
        EXPECT_EQ(Settings.guard, c.guard);
        EXPECT_EQ(Settings.lightColor, c.light);
        EXPECT_EQ(Settings.darkColor, c.dark);
        EXPECT_EQ(Settings.blendColor, c.shown);
        EXPECT_EQ(FolderWindowsAreRestyled(), c.restyled);
        EXPECT_EQ(Settings.effect, Effect::Acrylic);  // the rest keeps its meaning
        EXPECT_TRUE(Settings.smallBorder);
    }
    // Settings is global and would keep the high contrast of the last row, so the defaults are
    // loaded once more before the next test.
    FakeHighContrast = false;
    DeleteFileW(ConfigPath().c_str());
    LoadSettings();
}

TEST_F(SettingsTest, ExcludedLocations) {
    // Only the values in [exclude] matter, not the key names, which may repeat. Commented lines,
    // lines without a value and values of blanks alone add nothing; an empty entry, if kept, would
    // match all locations.
    WriteConfig(
        "[exclude]\r\nsystem=C:\\Windows\r\n;old=C:\\Users\r\nblank=\r\nspaces=   \r\n"
        "quoted=\"D:\\Games\"\r\nSystem=C:\\Windows\r\nnovalue\r\n[other]\r\nx=E:\\\r\n");
    LoadSettings();
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\Windows", true},
        {L"C:\\Windows\\System32", true},
        {L"file:///C:\\Windows", true},
        {L"c:\\windows", false},  // matched as the Control Panel is: letter case counts
        {L"C:\\Win", false},
        {L"C:\\Users\\Public", false},  // a commented line
        {L"D:\\Games\\Saves", true},    // quotes taken off
        {L"E:\\", false},               // another section
        {L"Z:\\", false},               // blank lines exclude nothing
        {L"", false},
        {L"::{26EE0668-A00A-44D7-9371-BEB064C98683}", true},
        {L"::{26EE0668-A00A-44D7-9371-BEB064C98683}\\0\\::{key}", true},
    };
    for (const auto& [location, excluded] : cases) {
        EXPECT_EQ(LocationIsExcluded(location), excluded) << testing::PrintToString(location);
    }
    // The list follows the file.
    WriteConfig("[config]\neffect=2\n");
    LoadSettings();
    // The old entries must go with the file that held them, while the built-in Control Panel
    // exclusion stays without an [exclude] section.
    EXPECT_FALSE(LocationIsExcluded(L"C:\\Windows"));
    EXPECT_TRUE(LocationIsExcluded(L"::{26EE0668-A00A-44D7-9371-BEB064C98683}"));
}

// An activation asks for the file's time only; the settings are read again when it moved.
TEST_F(SettingsTest, ReloadFollowsTheFilesTime) {
    build_.Set(L"22621");
    ReadBuildNumber();
    WriteConfig("[config]\neffect=2\n");
    LoadSettings();
    ASSERT_EQ(Settings.effect, Effect::Mica);
    // Moves when a load changes the settings, so it tells whether windows have anything new to
    // show.
    const uint32_t generation = Settings.generation;
    // LoadSettings has remembered the file's time, so with no write in between there is nothing to
    // reload.
    EXPECT_FALSE(ReloadSettingsIfChanged());
    EXPECT_EQ(Settings.generation, generation);

    // Sets the file's last write time to some seconds from now. Two writes in quick succession
    // could otherwise carry the same time, and the change would go unseen.
    auto touch = [&](int seconds) {
        // The right to write attributes is enough for SetFileTime; the contents are not touched.
        HANDLE file = CreateFileW(ConfigPath().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // FILETIME comes as two 32-bit halves. Adding to the combined 64-bit value carries into
        // the high half where needed. Its unit is 100 ns, so a second is 10,000,000.
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
        time.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ull;
        now = {time.LowPart, time.HighPart};
        SetFileTime(file, nullptr, nullptr, &now);
        CloseHandle(file);
    };
    WriteConfig("[config]\neffect=3\n");
    touch(10);
    // True means that the file was read again, which is not the same as a change in the settings;
    // the generation shows that.
    EXPECT_TRUE(ReloadSettingsIfChanged());
    EXPECT_EQ(Settings.effect, Effect::MicaAlt);
    EXPECT_NE(Settings.generation, generation);
    // The reload has to remember the new time, or every activation from here on would read the
    // file again.
    EXPECT_FALSE(ReloadSettingsIfChanged());

    // A new time with the same settings reads the file, and nothing is shown anew.
    touch(20);
    const uint32_t same = Settings.generation;
    EXPECT_TRUE(ReloadSettingsIfChanged());
    // Content that reads the same leaves the generation alone, although the file itself was read.
    EXPECT_EQ(Settings.generation, same);

    DeleteFileW(ConfigPath().c_str());
    // A file that disappears counts as a change once and brings back the defaults. After that its
    // absence is the known state.
    EXPECT_TRUE(ReloadSettingsIfChanged());
    EXPECT_EQ(Settings.effect, Effect::Acrylic);
    EXPECT_FALSE(ReloadSettingsIfChanged());
}

TEST_F(SettingsTest, TheLogNamesTheSettingsRead) {
    build_.Set(L"22621");
    ReadBuildNumber();
    WriteConfig("[config]\neffect=3\nenabled=false\n[blend]\nr=7\na=1\n[exclude]\nx=C:\\\n");
    LoadSettings();
    // Both colours come from [blend], r=7 and a=1, as there is no section for either mode. The
    // space at the end makes sure the last number is complete.
    EXPECT_EQ(LogLinesWith("settings file=read effect=3 light=0x01000007 dark=0x01000007 "), 1u);
    // Only the entry from the file is counted, not the built-in exclusion of the Control Panel.
    EXPECT_EQ(LogLinesWith("enabled=0 guard=1 exclusions=1"), 1u);
    // The same reading again is not logged again.
    LoadSettings();
    EXPECT_EQ(LogLinesWith("settings file=read"), 1u);
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    // The spaces on both sides keep a process number such as 12 from matching 123.
    EXPECT_NE(lines.back().find(" pid=" + std::to_string(GetCurrentProcessId()) + " "),
              std::string::npos);
}

// Without a place for the log, or with one that cannot be written, the settings are read as
// ever and nothing else happens.
TEST_F(SettingsTest, AnUnwritableLogCostsOnlyTheLog) {
    build_.Set(L"22621");
    ReadBuildNumber();
    // Where the log's directory should be, a file.
    const std::wstring blocking = appData_ + L"\\Frostvane";
    // The text is exactly 15 bytes long, so no filler is added.
    ASSERT_TRUE(WriteSizedFile(blocking, "not a directory", 15, 15));
    const std::wstring missing = appData_ + L"\\no\\such\\place";
    const struct {
        const char* name;
        const wchar_t* localAppData;  // null: not in the environment
    } places[] = {{"a file in the way", appData_.c_str()},
                  {"a directory that does not exist", missing.c_str()},
                  {"no LOCALAPPDATA", nullptr}};
    int round = 0;
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        // A null value removes the variable, which differs from setting it to a path that does not
        // exist.
        SetEnvironmentVariableW(L"LOCALAPPDATA", place.localAppData);
        // Settings of their own per round, so that each is a reading the log has not seen.
        WriteConfig("[config]\neffect=" + std::to_string(2 + round % 2) +
                    "\n[blend]\na=" + std::to_string(10 + round) + "\n");
        LoadSettings();
        // The rounds give effect 2, 3, 2 with alpha 10, 11, 12, so a load that silently kept the
        // previous settings would be noticed.
        EXPECT_EQ(static_cast<int>(Settings.effect.load()), 2 + round % 2);
        EXPECT_EQ(Settings.blendColor >> 24, static_cast<uint32_t>(10 + round));
        // Also writes a line directly: a logger without a file must simply return.
        Log::Line(L"a line with nowhere to go");
        ++round;
    }
    // The logger may create its own folder but must not build a missing profile path, and the file
    // in its way must still be a file.
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    const DWORD attributes = GetFileAttributesW(blocking.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Removed before the variable is put back, so that the log's directory can be created at this
    // path again.
    DeleteFileW(blocking.c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.c_str());
}

TEST_F(SettingsTest, TheLogStaysBounded) {
    const std::wstring old = appData_ + L"\\Frostvane\\frostvane.old.log";
    // 3000 lines of more than 200 characters make over 600,000 characters, enough to push the log
    // past its limit, as the old log checked below confirms.
    const std::wstring filler(200, L'x');
    for (int i = 0; i < 3000; ++i) {
        Log::Line(L"line %d %ls", i, filler.c_str());
    }
    WIN32_FILE_ATTRIBUTE_DATA current{}, previous{};
    ASSERT_TRUE(GetFileAttributesExW(LogFile().c_str(), GetFileExInfoStandard, &current));
    ASSERT_TRUE(GetFileAttributesExW(old.c_str(), GetFileExInfoStandard, &previous));
    // With the high halves zero, the low halves compared next are the full sizes.
    EXPECT_EQ(current.nFileSizeHigh, 0u);
    EXPECT_EQ(previous.nFileSizeHigh, 0u);
    // The log may pass its limit by the line that crosses it; 1024 bytes leave room for that.
    EXPECT_LE(current.nFileSizeLow, Log::MaxBytes + 1024);
    EXPECT_LE(previous.nFileSizeLow, Log::MaxBytes + 1024);
    // The old log went over the limit before it was put aside, so the log is not cut early and
    // recent lines are not lost too soon.
    EXPECT_GT(previous.nFileSizeLow, Log::MaxBytes);
    // The newest line must be in the current log and there once, not lost or doubled when the
    // files were exchanged.
    EXPECT_EQ(LogLinesWith("line 2999 "), 1u);
    DeleteFileW(old.c_str());
}

// The sample shipped in the package means the defaults, every key of it read as documented.
TEST_F(SettingsTest, TheSampleConfigMeansTheDefaults) {
    build_.Set(L"22621");
    ReadBuildNumber();
    // FALSE lets the copy replace an existing file. The path of the sample is given to the build
    // as a macro.
    ASSERT_TRUE(CopyFileW(host_test::WindowsPath(FROSTVANE_SAMPLE_CONFIG).c_str(),
                          ConfigPath().c_str(), FALSE));
    LoadSettings();
    EXPECT_EQ(Settings.effect, Effect::Acrylic);
    EXPECT_EQ(Settings.blendColor, 0x00282828u);
    EXPECT_EQ(Settings.lightColor, 0x00282828u);
    EXPECT_EQ(Settings.darkColor, 0x00282828u);
    EXPECT_TRUE(Settings.smallBorder);
    EXPECT_TRUE(Settings.enabled);
    EXPECT_TRUE(Settings.guard);
    EXPECT_FALSE(LocationIsExcluded(L"C:\\Windows"));
    // The checks above would also pass without a file. Reading a key directly shows that the
    // sample was copied and its text understood.
    EXPECT_EQ(ReadIniString(ConfigPath(), L"config", L"smallBorder"), L"true");
}

namespace {

// The user's own settings over the machine's, and an administrator's policy over both, as
// ReadSettings puts them in force: the machine's file beside the module, the user's under
// %LOCALAPPDATA%\Frostvane, the policy under HKLM\Software\Policies\Frostvane.
class LayeredSettingsTest : public SettingsTest {
protected:
    // The base must run first: it makes appData_ and removes the folder under it, which is then
    // created again here, since opening a file for writing does not create directories.
    void SetUp() override {
        SettingsTest::SetUp();
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, PolicyKeyName);
        CreateDirectoryW((appData_ + L"\\Frostvane").c_str(), nullptr);
    }
    // A policy outranks both files, so one left behind would decide the settings of later tests.
    // The user's file goes before the base cleans up, because SetUp can remove the folder only
    // when it is empty.
    void TearDown() override {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, PolicyKeyName);
        DeleteFileW(UserConfigPath().c_str());
        SettingsTest::TearDown();
    }
    std::wstring UserConfigPath() const { return appData_ + L"\\Frostvane\\config.ini"; }
    // Needs the folder made in SetUp; without it the stream does not open and nothing is written.
    void WriteUserConfig(const std::string& bytes) const {
        std::ofstream file(UserConfigPath().c_str(), std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return. A failure is
    // recorded but ends only this helper, not the test that called it.
    static void SetPolicy(const wchar_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PolicyKeyName, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
        RegCloseKey(key);
    }
    static constexpr wchar_t PolicyKeyName[] = L"Software\\Policies\\Frostvane";
};

// One setting as the machine's line, the user's line and the policy give it (nullptr: none).
struct LayerCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* machine;  // a [config] line
    const char* user;
    // -1 marks no policy because 0 is a real one: it switches a setting off.
    int policy;  // -1: none
    // Names both the policy value to write and the setting to compare.
    const wchar_t* key;
    int inForce;  // effect's number, or 1/0 for a switch
};

// The highest layer that has the key decides, even when its value makes no sense: "effect=fast"
// from the user gives the default 1, not the machine's 2. A policy wins both ways, switching off
// what the user turned on and on what both files turned off.
const LayerCase kLayers[] = {
    {"NothingTheDefault", nullptr, nullptr, -1, L"effect", 1},
    {"MachineAlone", "effect=2", nullptr, -1, L"effect", 2},
    {"UserAlone", nullptr, "effect=3", -1, L"effect", 3},
    {"UserOverMachine", "effect=2", "effect=3", -1, L"effect", 3},
    {"UsersUnreadableValueStillWins", "effect=2", "effect=fast", -1, L"effect", 1},
    {"PolicyOverBoth", "effect=2", "effect=3", 1, L"effect", 1},
    {"PolicyOverNothing", nullptr, nullptr, 3, L"effect", 3},
    {"SwitchMachineOff", "enabled=false", nullptr, -1, L"enabled", 0},
    {"SwitchUserBackOn", "enabled=false", "enabled=TRUE", -1, L"enabled", 1},
    {"SwitchPolicyOff", nullptr, "enabled=true", 0, L"enabled", 0},
    {"SwitchPolicyOn", "enabled=false", "enabled=false", 1, L"enabled", 1},
    {"GuardUserOff", "guard=true", "guard=false", -1, L"guard", 0},
    {"GuardPolicyOn", nullptr, "guard=false", 1, L"guard", 1},
    {"SmallBorderHasNoPolicy", "smallBorder=false", nullptr, -1, L"smallBorder", 0},
};

// Joins the layered fixture with a row as parameter, so each row runs as a test of its own with
// fresh files and no policy left from another row.
class Layers : public LayeredSettingsTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(Layers, TheValueInForce) {
    const LayerCase& c = GetParam();
    // Assigned directly, without the registry. At this build the default effect is acrylic and the
    // border width is left alone.
    BuildNumber = 22621;
    if (c.machine) {
        WriteConfig(std::string("[config]\r\n") + c.machine + "\r\n");
    }
    if (c.user) {
        WriteUserConfig(std::string("[config]\r\n") + c.user + "\r\n");
    }
    if (c.policy >= 0) {
        SetPolicy(c.key, static_cast<DWORD>(c.policy));
    }
    ASSERT_TRUE(ReadSettings());
    const std::wstring key = c.key;
    // The switches are converted to int by the conditional, so that true compares as 1 and false
    // as 0 with inForce.
    const int value = key == L"effect"    ? static_cast<int>(Settings.effect.load())
                      : key == L"enabled" ? Settings.enabled.load()
                      : key == L"guard"   ? Settings.guard.load()
                                          : Settings.smallBorder.load();
    EXPECT_EQ(value, c.inForce);
}

// Names each test after its row instead of its index, so a failure says which layer rule is
// broken.
INSTANTIATE_TEST_SUITE_P(Cases, Layers, ::testing::ValuesIn(kLayers),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys merge one by one; [exclude] lines of both files count.
TEST_F(LayeredSettingsTest, KeysMergeOneByOneAndBothFilesExclusionsCount) {
    // The user's file gives only one channel of [blend], so the result shows whether layers are
    // merged by key or by section.
    WriteConfig(
        "[config]\r\neffect=2\r\n[blend]\r\nr=10\r\ng=20\r\nb=30\r\na=64\r\n"
        "[blend.dark]\r\nr=1\r\ng=2\r\nb=3\r\na=4\r\n[exclude]\r\nsys=C:\\Windows\r\n");
    WriteUserConfig("[blend]\r\na=128\r\n[exclude]\r\nmine=D:\\Mine\r\n");
    ASSERT_TRUE(ReadSettings());
    EXPECT_EQ(Settings.effect.load(), Effect::Mica);
    // Top byte first: a=128 is 0x80 from the user, then b=30, g=20 and r=10 from the machine are
    // 1E, 14 and 0A. Replacing the whole section would have lost the last three.
    EXPECT_EQ(Settings.lightColor.load(), 0x801e140au) << "the user's a, the machine's r g b";
    EXPECT_EQ(Settings.darkColor.load(), 0x04030201u) << "a section the user has not";
    // Exclusions add up where other keys replace each other, so a user's list cannot lift one set
    // for the machine.
    EXPECT_TRUE(LocationIsExcluded(L"C:\\Windows\\System32"));
    EXPECT_TRUE(LocationIsExcluded(L"D:\\Mine\\Photos"));
    EXPECT_FALSE(LocationIsExcluded(L"E:\\Other"));
}

// An earlier version's config.ini beside the DLL, with no user file, means what it meant:
// the same values as when it was the only file.
TEST_F(LayeredSettingsTest, AnEarlierVersionsMachineFileMeansWhatItMeant) {
    WriteConfig(
        "[config]\r\neffect=3\r\nsmallBorder=false\r\nenabled=true\r\nguard=false\r\n"
        "[blend]\r\nr=255\r\ng=255\r\nb=255\r\na=200\r\n[exclude]\r\nx=C:\\X\r\n");
    // Takes away even the empty folder from SetUp, so that reading without any trace of a user's
    // file is what is tested.
    RemoveDirectoryW((appData_ + L"\\Frostvane").c_str());
    ASSERT_TRUE(ReadSettings());
    EXPECT_EQ(Settings.effect.load(), Effect::MicaAlt);
    EXPECT_FALSE(Settings.smallBorder.load());
    EXPECT_FALSE(Settings.guard.load());
    EXPECT_EQ(Settings.lightColor.load(), 0xC8F9F9F9u);
    EXPECT_TRUE(LocationIsExcluded(L"C:\\X\\y"));
    // Loading must not create a user file as a side effect: it would then outrank later changes to
    // the machine's file.
    EXPECT_EQ(GetFileAttributesW((appData_ + L"\\Frostvane\\config.ini").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "reading writes no user file";
}

// A user file that is too large, a directory, or unreadable: the machine's values, and the
// log says why.
TEST_F(LayeredSettingsTest, ABadUserFileGivesTheMachinesValuesAndTheLogSaysWhy) {
    WriteConfig("[config]\r\neffect=2\r\n");
    // make is run inside the loop, because both cases put something at the same path and only one
    // can be there at a time.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* logged;
    } cases[] = {
        {"too large",
         [&] { WriteUserConfig("[config]\r\neffect=3\r\n" + std::string(70000, ';')); },
         "user settings file larger than 65536 bytes"},
        {"directory", [&] { CreateDirectoryW(UserConfigPath().c_str(), nullptr); },
         "user settings file is a link or a directory: refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's entry exists but cannot be used. It must count as absent, so the machine's
        // Mica stays and the user's 3 is not half read.
        c.make();
        ASSERT_TRUE(ReadSettings());
        EXPECT_EQ(Settings.effect.load(), Effect::Mica);
        // Exactly one line per refusal: a reason that is missing or repeated fails the check.
        EXPECT_EQ(LogLinesWith(c.logged), 1u);
        // Each case leaves either a directory or a file, so one of these two calls removes it and
        // the other finds nothing to do.
        RemoveDirectoryW(UserConfigPath().c_str());
        DeleteFileW(UserConfigPath().c_str());
    }
}

// Without a local profile folder to name (unset, relative, or on the network, where a read
// could wait), the machine's values, and nothing is written for the user.
TEST_F(LayeredSettingsTest, WithoutALocalProfileFolderTheMachinesValues) {
    WriteConfig("[config]\r\neffect=2\r\n");
    WriteUserConfig("[config]\r\neffect=3\r\n");
    ASSERT_TRUE(ReadSettings());
    // Shows first that the user's file is found and wins. Only then does Mica below prove that the
    // folder, and not the file, made the difference.
    ASSERT_EQ(Settings.effect.load(), Effect::MicaAlt);
    // The cast gives the null entry the same pointer type as the literals, which the list needs
    // for its type to be deduced.
    for (const wchar_t* folder : {static_cast<const wchar_t*>(nullptr), L"relative\\folder",
                                  L"\\\\server\\share\\appdata", L"C:\\no\\such\\profile"}) {
        SCOPED_TRACE(folder ? std::string(folder, folder + wcslen(folder)) : "unset");
        SetEnvironmentVariableW(L"LOCALAPPDATA", folder);
        ASSERT_TRUE(ReadSettings());
        EXPECT_EQ(Settings.effect.load(), Effect::Mica);
    }
    // A profile folder that is missing must stay missing; reading settings may not create it.
    EXPECT_EQ(GetFileAttributesW(L"C:\\no\\such\\profile"), INVALID_FILE_ATTRIBUTES);
    // TearDown works from appData_ and not from the variable, so the user's file is still removed
    // if an assertion ends the test before this line.
    SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.c_str());
}

// An activation reads the settings again when the user's file or the policy moved.
TEST_F(LayeredSettingsTest, AnActivationFollowsTheUsersFileAndThePolicy) {
    WriteConfig("[config]\r\neffect=2\r\n");
    ASSERT_TRUE(ReadSettings());
    // The first read must also remember that there is no user file and no policy, or their absence
    // would look like a change each time.
    EXPECT_FALSE(ReloadSettingsIfChanged());
    WriteUserConfig("[config]\r\neffect=3\r\n");
    // A file appearing where there was none counts as a change, though the machine's file has not
    // moved.
    EXPECT_TRUE(ReloadSettingsIfChanged());
    EXPECT_EQ(Settings.effect.load(), Effect::MicaAlt);
    EXPECT_FALSE(ReloadSettingsIfChanged());
    SetPolicy(L"effect", 1);
    // Neither file has changed here, so watching file times alone would miss the policy.
    EXPECT_TRUE(ReloadSettingsIfChanged());
    EXPECT_EQ(Settings.effect.load(), Effect::Acrylic);
    EXPECT_FALSE(ReloadSettingsIfChanged());
}

}  // namespace
