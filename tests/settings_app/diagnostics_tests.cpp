// The diagnostics of FrostvaneSettings.exe under Wine: what /diagnostics writes and puts on the
// real clipboard, the preview the window's button shows, and that the user's name, profile
// folders and folder locations stay out until asked for.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>

#include "app_driver.h"
#include "resource.h"
#include "standin_run.h"

namespace {

// Runs the settings program as a separate process against planted settings, registry values,
// environment variables and a log, then compares what comes out of its report file, clipboard text
// and preview window. The fixture's members set the machine's state as they are built; SetUp then
// copies the program and writes the files beside it, and a test starts the copy. RunSwitch drives
// the command line, while SettingsApp drives the window through messages. The clipboard and the
// registry are shared with the whole session, so two of these tests running at once would disturb
// one another. Tests put a marker on the clipboard first, so that text found there later must have
// come from the program.
constexpr wchar_t kUserName[] = L"ZeldaQuist";
constexpr wchar_t kProfile[] = L"C:\\Users\\ZeldaQuist";
constexpr wchar_t kMachineLocation[] = L"C:\\Users\\ZeldaQuist\\Pictures\\Holiday";
// This location and the logged one lie outside kProfile, unlike the machine's. Replacing the
// profile folder alone would therefore not hide them.
constexpr wchar_t kUserLocation[] = L"D:\\Clients\\Acme Merger";
constexpr wchar_t kLoggedLocation[] = L"C:\\Work\\Secret Plans";

// The first call, given no buffer, returns the length needed and the second fills it. The size is
// passed, so no terminator is counted, and empty input gives a count of 0 and an empty string.
std::wstring Utf16(const std::string& utf8) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), count);
    return text;
}

std::string Utf8(const std::wstring& text) {
    // For CP_UTF8 the last two arguments must be null, or the call fails.
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string bytes(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), count, nullptr,
                        nullptr);
    return bytes;
}

// The report file's text: UTF-8 after its mark.
std::wstring ReadReport(const std::wstring& path) {
    const std::string bytes = ReadBytes(path);
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    if (bytes.rfind("\xEF\xBB\xBF", 0) != 0) {
        // A missing mark does not stop the test here. The added words make a later comparison of
        // whole texts fail and show the reason in its message.
        return L"(no UTF-8 mark) " + Utf16(bytes);
    }
    return Utf16(bytes.substr(3));
}

// Returns an empty string when the clipboard holds no text or cannot be opened.
std::wstring ClipboardText() {
    std::wstring text;
    // Another process may hold the clipboard for a moment, so opening is tried up to 20 times, 50
    // ms apart, which is about a second.
    for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); ++attempt) {
        Sleep(50);
    }
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* locked = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copied while locked and before the clipboard is closed, as the memory belongs to the
            // clipboard. For the same reason it is unlocked but not freed.
            text = locked;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void PutOnClipboard(const std::wstring& text) {
    // A failed ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // One character more than the text, for the terminator that readers of CF_UNICODETEXT rely on
    // to find its end.
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // Once this succeeds the system owns the memory, so there is no GlobalFree.
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
}

// `word` in `text` with no letter or digit joined to it, letter case ignored.
bool HasWord(const std::wstring& text, const std::wstring& word) {
    // Whole words are wanted because a short account name may also be part of an ordinary word in
    // the report.
    std::wstring folded = text, wanted = word;
    for (wchar_t& c : folded)
        c = wchar_t(std::towlower(c));
    for (wchar_t& c : wanted)
        c = wchar_t(std::towlower(c));
    // A hit inside a longer word does not end the search, which goes on one character later. For
    // "ann" in "Joanna, Ann" the hit at 2 is refused because "o" comes before it; the hit at 8
    // ends with the text and counts.
    for (size_t at = folded.find(wanted); at != std::wstring::npos;
         at = folded.find(wanted, at + 1)) {
        const size_t end = at + wanted.size();
        if ((at == 0 || !std::iswalnum(folded[at - 1])) &&
            (end == folded.size() || !std::iswalnum(folded[end]))) {
            return true;
        }
    }
    return false;
}

// Asks the system for the account's name, which need not be the USERNAME variable the fixture
// replaces. A report could leak either, so the tests look for both. If the call fails, the zeroed
// buffer gives an empty string.
std::wstring AccountName() {
    wchar_t name[257] = {};
    DWORD length = 257;
    GetUserNameW(name, &length);
    return name;
}

// An exitCode of 0xFFFFFFFF with both texts empty means the process was not created; 0xDEAD means
// it was ended for running over its time.
struct SwitchRun {
    DWORD exitCode = 0;
    std::wstring output;  // standard output
    std::wstring errors;  // standard error
};

// Reads until ReadFile fails, which happens when the pipe is empty and its last write end is
// closed. The caller must have closed its own write end first, or this waits for ever.
std::string Drain(HANDLE pipe) {
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// The program run with `arguments` as a script would run it: its standard output and error
// read, its end waited for.
SwitchRun RunSwitch(const std::wstring& exe, const std::wstring& arguments) {
    // TRUE makes the handles of both pipes inheritable, which the child needs in order to write to
    // them.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // The read ends are taken out of inheritance again, so the child receives the write ends
    // alone.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION started{};
    // The quotes keep a path with spaces in one piece. The command is a local string because
    // CreateProcessW may write into the buffer it is given.
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    SwitchRun run;
    // Handles are inherited (TRUE), and the null environment passes on this process's own, with
    // the variables that ScopedVariable has set.
    const BOOL created = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &started);
    // Closed here whether or not the child started. While this process held a write end, Drain
    // would never see the end of the pipe.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!created) {
        run.exitCode = 0xFFFFFFFF;
    } else {
        // Its few lines fit in the pipes: read once it has ended, or been ended after a
        // minute (a window opened in place of the switch's work).
        if (WaitForSingleObject(started.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(started.hProcess, 0xDEAD);
            // TerminateProcess returns before the process is gone. Without this wait the exit code
            // could still read as that of a running process.
            WaitForSingleObject(started.hProcess, 5000);
        }
        GetExitCodeProcess(started.hProcess, &run.exitCode);
        run.output = Utf16(Drain(outRead));
        run.errors = Utf16(Drain(errRead));
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
}

// A DWORD under a key for one test, put back (removed) after it.
class ScopedValue {
public:
    // The old value is read before the new one is written, and had_ keeps a value of 0 apart from
    // no value at all. RegSetKeyValueW creates a missing key; the destructor removes the value but
    // leaves that key.
    ScopedValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value)
        : root_(root), key_(key), name_(name) {
        DWORD size = sizeof(previous_);
        had_ = RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &previous_, &size) ==
               ERROR_SUCCESS;
        RegSetKeyValueW(root, key, name, REG_DWORD, &value, sizeof(value));
    }
    ~ScopedValue() {
        if (had_) {
            RegSetKeyValueW(root_, key_, name_, REG_DWORD, &previous_, sizeof(previous_));
        } else {
            RegDeleteKeyValueW(root_, key_, name_);
        }
    }
    // A copy would put the old value back a second time, perhaps while the first object's test
    // value is still needed.
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    HKEY root_;
    // The pointers are kept, not the text, so the key and the name must outlive the object.
    // Literals and the constants of this file do.
    const wchar_t* key_;
    const wchar_t* name_;
    DWORD previous_ = 0;
    bool had_ = false;
};

// Replaces a variable of this process for one test, for the programs started meanwhile to inherit.
// The destructor sets the old text again, or passes null, which deletes the variable. One that was
// set but empty counts as not set.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t previous[1024] = {};
        had_ = GetEnvironmentVariableW(name, previous, 1024) > 0;
        previous_ = previous;
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? previous_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
    std::wstring previous_;
    bool had_ = false;
};

// A control's text, asked of it (GetWindowTextW does not ask a control of another process).
std::wstring WindowText(HWND window) {
    // The terminator needs room in the buffer but is not in the count WM_GETTEXT returns, so the
    // resize cuts it off. Three characters of text take a buffer of four and come back as three.
    std::wstring text(size_t(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(size_t(
        SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

constexpr wchar_t kGuardKey[] = L"Software\\Frostvane";
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Frostvane";
constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// A PC as a report finds it: a user's file over the machine's with a policy value, the guard
// counting, transparency effects off, and a log of two starts with a route census.
class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name goes into the copy's folder, so that tests do not share files. Widening
        // it character by character works because test names are plain ASCII.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        copy_ = CopyApp(L"diagnostics_" + std::wstring(name.begin(), name.end()));
        // The effect here is overridden by the user's file, while smallBorder and [blend.dark]
        // appear in this file alone. The report can so be checked both for a value that loses and
        // for values that show through as [machine].
        ASSERT_TRUE(WriteBytes(copy_.machineConfig,
                               "[config]\r\neffect=1\r\nsmallBorder=false\r\n"
                               "[blend.dark]\r\nr=1\r\ng=2\r\nb=3\r\na=4\r\n"
                               "[exclude]\r\nholiday=" +
                                   Utf8(kMachineLocation) + "\r\n"));
        // enabled=true contradicts the policy value of 0 planted below, so a report of "false
        // [policy]" shows that the policy won.
        ASSERT_TRUE(WriteBytes(copy_.config,
                               "[config]\r\neffect=2\r\nenabled=true\r\n"
                               "[blend]\r\nr=10\r\ng=20\r\nb=30\r\na=40\r\n"
                               "[exclude]\r\nclient=" +
                                   Utf8(kUserLocation) + "\r\n"));
        // Process 100 is the earlier start, whose notes must stay out of the report; 200 is the
        // last one. A line of process 300 stands among the notes of 200. Rows 7 and 14 of 15,
        // counted from 0, are refused, which leaves the 13 hooks noted and puts ExtTextOutW and
        // PatBlt in the report's "not hooked" line.
        std::string log =
            "2027-01-02 10:00:00.000 pid=100 tid=1 start-up: Frostvane 0.9.0, Windows build "
            "19045\r\n"
            "2027-01-02 10:00:00.100 pid=100 tid=1 start-up: 15 of 15 hooks created, "
            "MH_EnableHook=0\r\n"
            "2027-01-03 09:00:00.000 pid=200 tid=2 start-up: Frostvane 1.0.0, Windows build "
            "22621\r\n"
            "2027-01-03 09:00:00.010 pid=200 tid=2 guard allows hooks: unclean ends in a row=2\r\n"
            "2027-01-03 09:00:00.020 pid=300 tid=9 start-up: MH_Initialize=0\r\n"
            "2027-01-03 09:00:00.030 pid=200 tid=2 start-up: MH_Initialize=0\r\n"
            "2027-01-03 09:00:00.040 pid=200 tid=2 start-up: hook row 7 refused\r\n"
            "2027-01-03 09:00:00.050 pid=200 tid=2 start-up: hook row 14 refused\r\n"
            "2027-01-03 09:00:00.060 pid=200 tid=2 start-up: 13 of 15 hooks created, "
            "MH_EnableHook=0\r\n"
            "2027-01-03 09:00:01.000 pid=200 tid=4 routes class=DirectUIHWND "
            "reached=DrawTextW,FillRect passed=ExtTextOutW\r\n";
        // The census further back than the last lines a report quotes.
        for (int i = 0; i < 45; ++i) {
            // These are numbered 0 to 44. The report must quote number 44 and still hold the
            // census written before them all, so quoting the log's end is not enough.
            log += "2027-01-03 09:00:02.000 pid=200 tid=2 settings file=read effect=2 reading " +
                   std::to_string(i) + "\r\n";
        }
        // The log's last line carries both a location and the real account name, in free text and
        // not in a setting. Redaction has to reach quoted log lines too.
        log += "2027-01-03 09:00:03.000 pid=200 tid=5 view of " + Utf8(kLoggedLocation) +
               " noted by " + Utf8(AccountName()) + "\r\n";
        ASSERT_TRUE(WriteBytes(copy_.localAppData + L"\\Frostvane\\frostvane.log", log));
    }

    std::wstring ReportPath() const { return copy_.directory + L"\\report.txt"; }

    // These members are built before SetUp and undone in reverse order after the test, also when
    // an ASSERT ends it early. The state is thus in force for the programs a test starts, and is
    // put back before the next test.
    BuildNumberOverride build_{22621};
    ScopedValue policy_{HKEY_LOCAL_MACHINE, kPolicyKey, L"enabled", 0};
    // Two unclean ends are still few enough for the guard to let Frostvane start, as the expected
    // report line says.
    ScopedValue guard_{HKEY_CURRENT_USER, kGuardKey, L"UncleanStarts", 2};
    ScopedValue transparency_{HKEY_CURRENT_USER, kPersonalizeKey, L"EnableTransparency", 0};
    ScopedVariable userName_{L"USERNAME", kUserName};
    ScopedVariable profile_{L"USERPROFILE", kProfile};
    AppCopy copy_;
};

// What a report must tell, whether or not names and locations are in it.
const wchar_t* const kReportLines[] = {
    L"Frostvane: " FROSTVANE_TEST_VERSION L"\r\n",
    L"Windows build: 22621\r\n",
    L"Explorer has Frostvane loaded: no\r\n",
    // The last start's notes and the functions they name.
    L"  pid=200 tid=2 start-up: Frostvane 1.0.0, Windows build 22621\r\n",
    L"  pid=200 tid=2 guard allows hooks: unclean ends in a row=2\r\n",
    L"  pid=200 tid=2 start-up: 13 of 15 hooks created, MH_EnableHook=0\r\n",
    L"  hooked: CreateWindowExW, DestroyWindow, BeginPaint, EndPaint, FillRect, DrawTextW, "
    L"DrawTextExW, CreateCompatibleDC, GetThemeColor, DrawThemeText, DrawThemeTextEx, "
    L"DrawThemeBackground, DrawThemeBackgroundEx\r\n",
    L"  not hooked: ExtTextOutW, PatBlt\r\n",
    // Each setting with its source: the user's over the machine's, the policy over both.
    L"  effect: 2 Mica [user]\r\n",
    L"  enabled: false [policy]\r\n",
    L"  smallBorder: false [machine]\r\n",
    L"  guard: true [default]\r\n",
    L"  blend: r=10 g=20 b=30 a=40 [user]\r\n",
    L"  blend.light: as blend\r\n",
    L"  blend.dark: r=1 g=2 b=3 a=4 [machine]\r\n",
    L"Crash-loop guard: lets Frostvane start, unclean ends in a row=2\r\n",
    L"Live state: transparency effects off, high contrast off, battery saver off, remote "
    L"session off; backdrop not shown\r\n",
    L"reached=DrawTextW,FillRect passed=ExtTextOutW\r\n",
    L"settings file=read effect=2 reading 44\r\n",
};

TEST_F(DiagnosticsTest, TheSwitchWritesWhatAReportNeedsWithoutNamesOrLocations) {
    // Without this, a report left on the clipboard by an earlier run could pass for this one's.
    PutOnClipboard(L"something else");
    const SwitchRun run = RunSwitch(copy_.exe, L"/diagnostics \"" + ReportPath() + L"\"");
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_NE(run.output.find(ReportPath()), std::wstring::npos) << run.output;
    const std::wstring report = ReadReport(ReportPath());
    for (const wchar_t* line : kReportLines) {
        EXPECT_NE(report.find(line), std::wstring::npos) << testing::PrintToString(line);
    }
    // The location is hidden but its source stays, so a reader can still tell that each file
    // excludes something.
    EXPECT_NE(report.find(L"  exclude: <location> [machine]\r\n"), std::wstring::npos);
    EXPECT_NE(report.find(L"  exclude: <location> [user]\r\n"), std::wstring::npos);
    // The line end directly after the mark matters: the planted line went on with the account
    // name, and that must be gone as well.
    EXPECT_NE(report.find(L"view of <location>\r\n"), std::wstring::npos) << "a logged path";
    EXPECT_NE(report.find(L"user: %LOCALAPPDATA%\\Frostvane\\config.ini (read)\r\n"),
              std::wstring::npos);
    EXPECT_EQ(report.find(L"pid=100"), std::wstring::npos) << "an earlier start's notes";
    // The last parts of two paths are searched for, not the whole paths, so a location with just
    // its front replaced is caught too. The user's name also covers the profile folder, because a
    // backslash counts as the end of a word.
    for (const std::wstring& secret :
         {std::wstring(kUserName), std::wstring(kUserLocation), std::wstring(L"Holiday"),
          std::wstring(L"Secret Plans"), copy_.localAppData, AccountName()}) {
        EXPECT_FALSE(HasWord(report, secret)) << testing::PrintToString(secret) << "\n"
                                              << testing::PrintToString(report);
    }
    EXPECT_EQ(ClipboardText(), report) << "the clipboard holds what the file holds";

    // Asked for, they are in.
    const SwitchRun full = RunSwitch(copy_.exe, L"/diagnostics \"" + ReportPath() + L"\" /full");
    EXPECT_EQ(full.exitCode, 0u) << full.errors;
    const std::wstring unredacted = ReadReport(ReportPath());
    for (const wchar_t* line : kReportLines) {
        EXPECT_NE(unredacted.find(line), std::wstring::npos) << testing::PrintToString(line);
    }
    for (const std::wstring& shown :
         {std::wstring(L"  exclude: ") + kMachineLocation + L" [machine]\r\n",
          std::wstring(L"  exclude: ") + kUserLocation + L" [user]\r\n",
          std::wstring(L"view of ") + kLoggedLocation + L" noted by " + AccountName(),
          L"user: " + copy_.localAppData + L"\\Frostvane\\config.ini (read)\r\n"}) {
        EXPECT_NE(unredacted.find(shown), std::wstring::npos) << testing::PrintToString(shown);
    }
    // The clipboard last held the redacted text, which differs from this one, so no marker is
    // needed to show that the second run copied.
    EXPECT_EQ(ClipboardText(), unredacted);
}

// A file that cannot be written is told, with the file and why; the clipboard gets the text.
TEST_F(DiagnosticsTest, AFileThatCannotBeWrittenIsTold) {
    const std::wstring held = copy_.directory + L"\\held.txt";
    ASSERT_TRUE(WriteBytes(held, "old"));
    // A share mode of 0 refuses any other opening of the file while this handle lives, so it must
    // stay open until the cases are done.
    const HANDLE holder =
        CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const struct {
        const char* what;
        std::wstring path;
    } cases[] = {
        {"a folder that is not there", copy_.directory + L"\\no such folder\\report.txt"},
        {"a folder in the file's place", copy_.localAppData},
        {"a file held open without sharing", held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, so that one case's report cannot pass for the next one's.
        PutOnClipboard(L"something else");
        const SwitchRun run = RunSwitch(copy_.exe, L"/diagnostics \"" + c.path + L"\"");
        EXPECT_EQ(run.exitCode, 1u);
        // The match stops at the colon, since the reason after it is the system's and its wording
        // can vary.
        EXPECT_NE(run.errors.find(L"The diagnostics were not saved in " + c.path + L": "),
                  std::wstring::npos)
            << testing::PrintToString(run.errors);
        EXPECT_NE(ClipboardText().find(L"Windows build: 22621"), std::wstring::npos);
    }
    // Closed before the file is read, as the handle would refuse this process's own reading too.
    // The old content must be untouched, not emptied by the failed attempt.
    CloseHandle(holder);
    EXPECT_EQ(ReadBytes(held), "old");
}

// The window's button shows the report first, redacted as the switch writes it; the box puts
// the names and locations in; Copy and Save hand on what is shown, and a busy clipboard is told.
TEST_F(DiagnosticsTest, TheButtonShowsTheReportBeforeItGoesAnywhere) {
    // This run supplies the text that the preview is compared with, hence the ASSERT on its
    // success.
    const SwitchRun run = RunSwitch(copy_.exe, L"/diagnostics \"" + ReportPath() + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.errors;
    const std::wstring redacted = ReadReport(ReportPath());
    // The switch has just put the same report on the clipboard. Unless it is replaced, a preview
    // that copied too early would go unnoticed.
    PutOnClipboard(L"something else");

    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    app.PostClick(IDC_COPY_DIAGNOSTICS);
    const HWND preview = app.WaitForDialog();
    ASSERT_NE(preview, nullptr) << "no preview";
    const HWND text = GetDlgItem(preview, IDC_DIAG_TEXT);
    // Two separate runs must give equal text, so the report can hold nothing that changes from run
    // to run, such as the time it was made.
    EXPECT_EQ(WindowText(text), redacted);
    EXPECT_EQ(ClipboardText(), L"something else") << "nothing copied before the user asks";
    EXPECT_TRUE(GetWindowLongW(text, GWL_STYLE) & ES_READONLY);

    // Sent, not posted: the call returns when the click has been handled, so the clipboard can be
    // read at once.
    SendMessageW(GetDlgItem(preview, IDC_DIAG_COPY), BM_CLICK, 0, 0);
    EXPECT_EQ(ClipboardText(), redacted);
    EXPECT_NE(WindowText(GetDlgItem(preview, IDC_DIAG_STATUS)).find(L"clipboard"),
              std::wstring::npos);

    // The click ticks the box, and the same text control must then show the full report.
    SendMessageW(GetDlgItem(preview, IDC_DIAG_INCLUDE), BM_CLICK, 0, 0);
    const std::wstring full = WindowText(text);
    EXPECT_NE(full.find(kLoggedLocation), std::wstring::npos);
    EXPECT_NE(full.find(kUserLocation), std::wstring::npos);
    SendMessageW(GetDlgItem(preview, IDC_DIAG_COPY), BM_CLICK, 0, 0);
    EXPECT_EQ(ClipboardText(), full);

    // Saved where the user says, through the system's save dialog.
    const std::wstring saved = copy_.directory + L"\\saved.txt";
    DeleteFileW(saved.c_str());  // a file there would be asked about first
    // Posted, because the save dialog runs inside the handling of the click. A sent message would
    // not return until that dialog closed, and the test has to fill it in.
    PostMessageW(GetDlgItem(preview, IDC_DIAG_SAVE), BM_CLICK, 0, 0);
    const HWND picker = app.WaitForDialog(10000, {preview});
    ASSERT_NE(picker, nullptr) << "no save dialog";
    constexpr int kPickerName = 1152;  // the dialog's name box (Windows' edt1)
    SendMessageW(GetDlgItem(picker, kPickerName), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(saved.c_str()));
    PostMessageW(GetDlgItem(picker, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(SettingsApp::WaitGone(picker));
    // The status names the file once it is written whole; the file may be there, still empty,
    // before that.
    for (int i = 0; i < 100 && WindowText(GetDlgItem(preview, IDC_DIAG_STATUS)).find(saved) ==
                                   std::wstring::npos;
         ++i) {
        Sleep(50);
    }
    EXPECT_NE(WindowText(GetDlgItem(preview, IDC_DIAG_STATUS)).find(saved), std::wstring::npos);
    EXPECT_EQ(ReadReport(saved), full);

    // Another program holding the clipboard: told, not passed over.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Posted for the same reason as the save: the message box would keep a sent click from
    // returning.
    PostMessageW(GetDlgItem(preview, IDC_DIAG_COPY), BM_CLICK, 0, 0);
    const HWND told = app.WaitForDialog(10000, {preview});
    // Released before the ASSERT, so that a failure there does not leave the clipboard held for
    // the tests that follow.
    CloseClipboard();
    ASSERT_NE(told, nullptr) << "a busy clipboard not told";
    EXPECT_NE(SettingsApp::DialogText(told).find(L"not on the clipboard"), std::wstring::npos)
        << testing::PrintToString(SettingsApp::DialogText(told));
    // The message is closed before the preview, which waits beneath it and can handle its own
    // closing once the message is gone.
    PostMessageW(told, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(SettingsApp::WaitGone(told));
    PostMessageW(preview, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(SettingsApp::WaitGone(preview));
}

}  // namespace
