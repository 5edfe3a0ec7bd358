// Host detection through the real DLL: the test host, registered class in hand, copied under
// several names; only an Explorer host installs the hooks, once, and loads the settings at
// every creation that Escape does not skip.
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using host_test::ScopedStringValue;

namespace {

const std::wstring DllPath = host_test::WindowsPath(FROSTVANE_DLL);
const std::wstring TestHost = host_test::WindowsPath(FROSTVANE_TEST_HOST);
constexpr char AllFifteen[] = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14";

// One creation's report from the test host.
struct Creation {
    std::string result, patched, active, fresh, border;
};

struct HostRun {
    DWORD exitCode = 0;
    std::vector<Creation> creations;
    std::vector<std::string> messages;
    int gdiplusStartups = -1;
    int gdiplusShutdowns = 0;
    std::vector<std::string> unloads;  // DllCanUnloadNow after each factory step
    std::vector<std::string> loaded;   // after each "free"
    std::vector<std::string> called;   // after each "call"
    std::vector<std::string> loaderLockCalls;
    std::string output;
};

HostRun RunHost(const std::wstring& executable, const std::wstring& steps,
                DWORD timeoutMs = 60000) {
    HostRun run;
    const auto result = host_test::RunProcess(L"\"" + executable + L"\" " + steps, timeoutMs);
    run.exitCode = result.exitCode;
    run.output = result.output;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "create") {
            run.creations.push_back({rest, "", "", "", ""});
        } else if (word == "message") {
            run.messages.push_back(rest);
        } else if (word == "gdiplus-startups") {
            run.gdiplusStartups = std::stoi(rest);
        } else if (word == "gdiplus-shutdown") {
            ++run.gdiplusShutdowns;
        } else if (word == "unload") {
            run.unloads.push_back(rest);
        } else if (word == "loaded") {
            run.loaded.push_back(rest);
        } else if (word == "called") {
            run.called.push_back(rest);
        } else if (word == "loader-lock") {
            run.loaderLockCalls.push_back(rest);
        } else if (!run.creations.empty()) {
            Creation& last = run.creations.back();
            if (word == "patched")
                last.patched = rest;
            if (word == "active")
                last.active = rest;
            if (word == "new")
                last.fresh = rest;
            if (word == "border")
                last.border = rest;
        }
    }
    return run;
}

class HostDetection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(host_test::RunProcess(L"regsvr32.exe /s \"" + DllPath + L"\"").exitCode, 0u);
        root_ = host_test::MakeTempDirectory(L"hosts");
    }
    static void TearDownTestSuite() {
        host_test::RunProcess(L"regsvr32.exe /s /u \"" + DllPath + L"\"");
    }
    void SetUp() override {
        // A build below 22000, so each settings load shows in the padded border width.
        build_.Set(L"19045");
    }

    // The test host copied to <root>\<directory>\<name>.
    static std::wstring HostCopy(const std::wstring& directory, const std::wstring& name) {
        const std::wstring dir = root_ + L"\\" + directory;
        CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring path = dir + L"\\" + name;
        EXPECT_TRUE(CopyFileW(TestHost.c_str(), path.c_str(), FALSE));
        return path;
    }

    static inline std::wstring root_;
    ScopedStringValue build_{HKEY_LOCAL_MACHINE, host_test::CurrentVersionKey,
                             L"CurrentBuildNumber"};
    ScopedStringValue border_{HKEY_CURRENT_USER, host_test::WindowMetricsKey, L"PaddedBorderWidth"};
};

}  // namespace

TEST_F(HostDetection, OnlyAnExplorerHostInstallsHooksOnceAndReloadsSettings) {
    struct Case {
        const char* name;
        std::wstring executable;
        bool explorer;
    };
    const Case cases[] = {
        {"explorer.exe", HostCopy(L"lower", L"explorer.exe"), true},
        {"EXPLORER.EXE", HostCopy(L"upper", L"EXPLORER.EXE"), true},
        {"a name ending in explorer.exe", HostCopy(L"suffix", L"fileexplorer.exe"), true},
        {"another name", HostCopy(L"other", L"host.exe"), false},
        {"regsvr32.exe", HostCopy(L"tool", L"regsvr32.exe"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.executable, L"border=-60 create border=-60 create");
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        ASSERT_EQ(run.creations.size(), 2u) << run.output;
        EXPECT_TRUE(run.messages.empty()) << run.output;
        const Creation& first = run.creations[0];
        const Creation& second = run.creations[1];
        EXPECT_EQ(first.result, "0x00000000");
        EXPECT_EQ(second.result, "0x00000000");
        if (c.explorer) {
            EXPECT_EQ(first.patched, AllFifteen);
            EXPECT_EQ(first.active, AllFifteen);
            EXPECT_EQ(first.border, "0");     // the settings were loaded
            EXPECT_EQ(second.fresh, "none");  // nothing new installed
            EXPECT_EQ(second.active, AllFifteen);
            EXPECT_EQ(second.border, "0");  // and loaded again
            EXPECT_EQ(run.gdiplusStartups, 1);
        } else {
            EXPECT_EQ(run.gdiplusStartups, 0);
            EXPECT_EQ(first.patched, "none");
            EXPECT_EQ(second.patched, "none");
            EXPECT_EQ(first.border, "-60");
            EXPECT_EQ(second.border, "-60");
        }
    }
}

// A host path shorter than "explorer.exe" is simply not Explorer.
TEST_F(HostDetection, AShortHostPathIsNotExplorer) {
    const std::wstring path = L"C:\\e.exe";
    ASSERT_TRUE(CopyFileW(TestHost.c_str(), path.c_str(), FALSE));
    const HostRun run = RunHost(path, L"border=-60 create");
    DeleteFileW(path.c_str());
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.creations.size(), 1u) << run.output;
    EXPECT_EQ(run.creations[0].result, "0x00000000");
    EXPECT_EQ(run.creations[0].patched, "none");
    EXPECT_EQ(run.creations[0].border, "-60");
}

TEST_F(HostDetection, EscapeHeldSkipsTheStartupUntilTheNextCreation) {
    const HostRun run = RunHost(HostCopy(L"escape", L"explorer.exe"),
                                L"border=-60 escape-create border=-60 create");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.creations.size(), 2u) << run.output;
    EXPECT_EQ(run.creations[0].result, "0x00000000");
    EXPECT_EQ(run.creations[0].patched, "none");
    EXPECT_EQ(run.creations[0].border, "-60");  // no settings loaded
    EXPECT_EQ(run.creations[1].patched, AllFifteen);
    EXPECT_EQ(run.creations[1].active, AllFifteen);
    EXPECT_EQ(run.creations[1].border, "0");
    EXPECT_TRUE(run.messages.empty()) << run.output;
}

// Two first creations at once, on several threads: the engine is initialised once (a second
// MH_Initialize would show its message), every row is created once (a second creation of a
// row would be refused and reported), and GDI+ is started once.
TEST_F(HostDetection, RacingFirstCreationsStartOnce) {
    const std::wstring host = HostCopy(L"race", L"explorer.exe");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const HostRun run = RunHost(host, L"race=8 create");
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        ASSERT_EQ(run.creations.size(), 2u) << run.output;
        EXPECT_EQ(run.creations[0].result, "0x00000000");
        EXPECT_EQ(run.creations[0].active, AllFifteen);
        EXPECT_EQ(run.creations[1].fresh, "none");
        EXPECT_TRUE(run.messages.empty()) << run.output;
        EXPECT_EQ(run.gdiplusStartups, 1);
    }
}

// A client that releases the class factory once too often, or unlocks a server it never
// locked, drives the DLL's count to zero. Once start-up has hooked the process the DLL stays:
// COM's sweep leaves it mapped and hooked calls go on working. In a host that was never
// hooked, the same miscount lets the DLL go, as COM expects.
TEST_F(HostDetection, AClientsMiscountNeverUnloadsAHookedDll) {
    struct Case {
        const char* name;
        std::wstring executable;
        std::wstring steps;
        bool hooked;
    };
    const Case cases[] = {
        {"one Release too many", HostCopy(L"unload-release", L"explorer.exe"),
         L"factory-create factory-release factory-release free call", true},
        {"LockServer(FALSE) without TRUE", HostCopy(L"unload-unlock", L"explorer.exe"),
         L"factory-create factory-release factory-unlock free call", true},
        {"not Explorer", HostCopy(L"unload-other", L"host.exe"),
         L"factory-create factory-release factory-release free call", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.executable, c.steps);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        ASSERT_EQ(run.creations.size(), 1u) << run.output;
        EXPECT_EQ(run.creations[0].result, "0x00000000");
        EXPECT_EQ(run.creations[0].active, c.hooked ? AllFifteen : "none");
        ASSERT_EQ(run.unloads.size(), 2u) << run.output;
        EXPECT_EQ(run.unloads[0], "0x00000001");  // the factory's own pair leaves a count
        EXPECT_EQ(run.unloads[1], c.hooked ? "0x00000001" : "0x00000000") << run.output;
        EXPECT_EQ(run.loaded, std::vector<std::string>{c.hooked ? "yes" : "no"}) << run.output;
        ASSERT_EQ(run.called.size(), 1u) << run.output;
        EXPECT_GT(std::stoi(run.called[0]), 0);
    }
}

// GDI+ is never shut down from DllMain, which its documentation forbids: not at process end,
// where the hooked DLL is still loaded and its detach runs.
TEST_F(HostDetection, GdiplusIsNeverShutDownFromDllMain) {
    const HostRun run = RunHost(HostCopy(L"gdiplus", L"explorer.exe"), L"create");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.creations.size(), 1u) << run.output;
    ASSERT_EQ(run.creations[0].active, AllFifteen);
    EXPECT_EQ(run.gdiplusStartups, 1);
    EXPECT_NE(run.output.find("done"), std::string::npos);
    EXPECT_EQ(run.gdiplusShutdowns, 0) << run.output;
}

// Windows 10's first load keeps the user's own border width: it is saved before the width
// becomes "0", and a later change of the user's while Frostvane runs does not replace it.
TEST_F(HostDetection, TheFirstLoadSavesTheUsersBorderWidth) {
    ScopedStringValue saved(HKEY_CURRENT_USER, L"Software\\Frostvane", L"PaddedBorderWidth");
    saved.Set(std::nullopt);
    const HostRun run =
        RunHost(HostCopy(L"border", L"explorer.exe"), L"border=-30 create border=-45 create");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.creations.size(), 2u) << run.output;
    EXPECT_EQ(run.creations[0].border, "0");
    EXPECT_EQ(run.creations[1].border, "0");
    EXPECT_EQ(saved.Get(), L"-30");
}

// Under the loader lock (the DLL's loading with its static initialisers, DllMain at attach and
// at the process's end, where the crash-loop guard's note is cleared) the DLL loads no
// library and calls no advapi32 registry function: Windows forbids both there.
TEST_F(HostDetection, NothingForbiddenRunsUnderTheLoaderLock) {
    const std::wstring explorer = HostCopy(L"loader", L"explorer.exe");
    const HostRun run = RunHost(explorer, L"watch-loader create create");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.creations.size(), 2u) << run.output;
    EXPECT_EQ(run.creations[0].active, AllFifteen);
    EXPECT_EQ(run.loaderLockCalls, std::vector<std::string>{}) << run.output;
    // The clean end cleared this process's note all the same.
    EXPECT_FALSE(host_test::KeyExists(HKEY_CURRENT_USER, L"Software\\Frostvane\\Starts") &&
                 host_test::ReadValue(HKEY_CURRENT_USER, L"Software\\Frostvane", L"UncleanStarts")
                     .has_value());
}

// At the process's end (DllMain's detach with its reserved argument set) the DLL waits on
// nothing: not on the engine's process-wide mutex, whether another process holds it (a named
// mutex allows that) or a thread of the ending process took it and ended, so the host still
// ends, and ends cleanly. The bound makes a hang a failure (the child is ended after it)
// rather than a ctest that never returns.
TEST_F(HostDetection, TheProcessEndsWhateverBecameOfTheEnginesMutex) {
    for (const wchar_t* step : {L"hold-engine-mutex", L"abandon-engine-mutex"}) {
        const HostRun run =
            RunHost(HostCopy(step, L"explorer.exe"), std::wstring(L"create ") + step, 20000);
        EXPECT_EQ(run.exitCode, 0u) << run.output;  // 0xDEAD: ended by the test after 20 s
        ASSERT_EQ(run.creations.size(), 1u) << run.output;
        EXPECT_EQ(run.creations[0].active, AllFifteen);
        EXPECT_NE(run.output.find("held"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
    }
}
