// The settings program with Frostvane.dll loaded by the stand-in Explorer: its status seen, and
// an open folder window given the new tint once Apply has saved, without being activated.
#include <gtest/gtest.h>

#include "app_driver.h"
#include "resource.h"
#include "standin_run.h"

namespace {

// A stand-in Explorer left running while the test works, its log read as it grows.
class RunningStandin {
public:
    // An old log is deleted first, since its lines could satisfy a wait meant for this run.
    // CreateProcessW may write into its command line, so it gets the string's own buffer. If the
    // start fails, process_ stays null and Started() tells the test.
    RunningStandin(const std::wstring& directory, const std::wstring& arguments)
        : log_(directory + L"\\log.txt") {
        DeleteFileW(log_.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        std::wstring command = L"\"" + StandinPath() + L"\" --log \"" + log_ + L"\" " + arguments;
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &started)) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
    }
    // Gives the process a minute to end by itself before ending it, so that it does not outlive
    // the test and keep the log or the DLL in use.
    ~RunningStandin() {
        if (process_) {
            if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) {
                TerminateProcess(process_, 9);
            }
            CloseHandle(process_);
        }
    }
    bool Started() const { return process_ != nullptr; }
    std::vector<std::wstring> Log() const { return ReadTextLines(log_); }
    // Waits until a line from `from` on starts with `prefix`; its index, or -1.
    int WaitForLine(const std::wstring& prefix, size_t from = 0, DWORD ms = 30000) const {
        // The whole log is read again every 100 ms, and at least once even when `ms` is 0. The
        // index counts from the start of the log, not from `from`, so it can be used on what Log()
        // returns.
        const ULONGLONG end = GetTickCount64() + ms;
        do {
            const std::vector<std::wstring> lines = Log();
            for (size_t i = from; i < lines.size(); ++i) {
                if (lines[i].rfind(prefix, 0) == 0) {
                    return int(i);
                }
            }
            Sleep(100);
        } while (GetTickCount64() < end);
        return -1;
    }

private:
    std::wstring log_;
    HANDLE process_ = nullptr;
};

class LiveSettings : public ::testing::Test {
protected:
    // GoogleTest calls TearDown even when an assertion here fails, so the unregistering runs in
    // that case too.
    void SetUp() override {
        copy_ = CopyApp(L"live", true);
        ASSERT_EQ(Regsvr32(copy_.dll, false), 0u);
    }
    void TearDown() override { Regsvr32(copy_.dll, true); }
    // Being a member, the override is in place before SetUp and lasts until after TearDown.
    BuildNumberOverride build_{22621};
    AppCopy copy_;
};

TEST_F(LiveSettings, AnOpenFolderWindowTakesTheNewTintWithoutAnActivation) {
    ASSERT_TRUE(WriteBytes(copy_.config,
                           "[config]\r\neffect=1\r\n[blend]\r\nr=10\r\ng=20\r\n"
                           "b=30\r\na=0\r\n"));
    // Started before the settings program, so the DLL's status can be read from a running process;
    // the hold keeps the window open while the test works.
    const RunningStandin standin(copy_.directory,
                                 L"--items 4 --paints 1 --hold 20000 --open \"C:\\users\\Public\"");
    ASSERT_TRUE(standin.Started());
    ASSERT_GE(standin.WaitForLine(L"state window=0"), 0) << "the folder window never painted";
    // Untinted acrylic so far.
    const std::vector<std::wstring> before = standin.Log();
    bool untinted = false;
    for (const std::wstring& line : before) {
        untinted = untinted || line.find(L"backdrop window=0 attribute=38 value=0x00000003") == 0;
        // The colour is opacity, blue, green, red from the high byte down: 128, 30, 20, 10 give 80
        // 1e 14 0a. With a=0 in the file it must not appear yet.
        EXPECT_EQ(line.find(L"color=0x801e140a"), std::wstring::npos) << line;
    }
    EXPECT_TRUE(untinted);

    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    EXPECT_NE(app.Text(IDC_STATUS_REGISTERED).find(L"Registered"), std::wstring::npos);
    EXPECT_EQ(app.Text(IDC_STATUS_LOADED), L"Explorer has Frostvane loaded.");
    // The log's length before the slider moves; searching from here keeps earlier lines from
    // counting as the result of Apply.
    const size_t mark = standin.Log().size();
    app.Slide(IDC_TINT_OPACITY, 128);
    app.Click(IDC_APPLY);
    const int tinted =
        standin.WaitForLine(L"backdrop window=0 accent state=4 flags=3 color=0x801e140a", mark);
    ASSERT_GE(tinted, 0) << "the open window kept its old tint";
    const std::vector<std::wstring> after = standin.Log();
    // Checks the lines from the mark up to the tint. An activation among them would leave it open
    // whether Apply or the activation brought the new colour. rfind with position 0 gives 0 just
    // when the line starts with that text.
    for (int i = int(mark); i <= tinted; ++i) {
        EXPECT_NE(after[i].rfind(L"activate window=0 state=1", 0), 0u) << after[i];
        EXPECT_NE(after[i].rfind(L"activate window=0 state=2", 0), 0u) << after[i];
    }
    app.Close();
}

}  // namespace
