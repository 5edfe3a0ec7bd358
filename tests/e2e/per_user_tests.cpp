// Each user's own config.ini over the machine's: the DLL registered and loaded by the stand-in
// Explorer, run once per user (a %LOCALAPPDATA% of each), with one config.ini beside the DLL
// and an administrator's policy over both.
#include <gtest/gtest.h>

#include <windows.h>

#include "standin_run.h"

namespace {

const std::wstring kOneWindow = L"--items 4 --paints 2 --open \"C:\\users\\Public\"";
// Acrylic, alpha 128 over (10, 20, 30): the machine's defaults.
const std::string kMachine = "[config]\r\neffect=1\r\n[blend]\r\nr=10\r\ng=20\r\nb=30\r\na=128\r\n";
constexpr wchar_t kTintedAcrylic[] = L"accent state=4 flags=3 color=0x801e140a";
constexpr wchar_t kMica[] = L"attribute=1029 value=0x00000001";
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Frostvane";

class PerUser : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dll_ = InstallDllCopy(WorkDirectory() + L"\\per-user-dll"); }
    static void TearDownTestSuite() { Regsvr32(dll_.path, true); }

    void SetUp() override {
        ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
        ASSERT_TRUE(WriteTextFile(dll_.directory + L"\\config.ini", kMachine));
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey);
        GetEnvironmentVariableW(L"LOCALAPPDATA", saved_, MAX_PATH);
    }
    void TearDown() override {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey);
        SetEnvironmentVariableW(L"LOCALAPPDATA", saved_);
        Regsvr32(dll_.path, true);
    }

    // A user's profile folder, with their own config.ini when `own` is given.
    static std::wstring MakeUser(const std::wstring& name, const char* own) {
        const std::wstring folder = WorkDirectory() + L"\\" + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Frostvane").c_str(), nullptr);
        const std::wstring file = folder + L"\\Frostvane\\config.ini";
        DeleteFileW(file.c_str());
        if (own) {
            WriteTextFile(file, own);
        }
        return folder;
    }
    // The stand-in as the user of that profile.
    static StandinResult RunAs(const std::wstring& profile, const std::wstring& run) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", profile.c_str());
        return RunStandin(run, kOneWindow);
    }

    static InstalledDll dll_;
    wchar_t saved_[MAX_PATH] = {};
    BuildNumberOverride build_{22621};
};

InstalledDll PerUser::dll_;

TEST_F(PerUser, EachUsersWindowFollowsTheirOwnFileOverOneMachineFile) {
    const std::wstring first = MakeUser(L"user-one", "[config]\r\neffect=2\r\n");
    const std::wstring second = MakeUser(L"user-two", nullptr);
    const StandinResult mica = RunAs(first, L"per-user-one");
    const StandinResult machine = RunAs(second, L"per-user-two");
    ASSERT_EQ(mica.exitCode, 0u);
    ASSERT_EQ(machine.exitCode, 0u);
    EXPECT_FALSE(mica.Lines(L"backdrop window=0", {kMica}).empty()) << "the user's effect";
    EXPECT_TRUE(mica.Lines(L"backdrop window=0", {kTintedAcrylic}).empty());
    EXPECT_FALSE(machine.Lines(L"backdrop window=0", {kTintedAcrylic}).empty())
        << "the machine's defaults";
    EXPECT_TRUE(machine.Lines(L"backdrop window=0", {kMica}).empty());
}

// A config.ini written for an earlier version, beside the DLL, with no file of the user's:
// every user gets what it meant, and the DLL writes no user file.
TEST_F(PerUser, AnEarlierVersionsMachineFileMeansWhatItMeant) {
    const std::wstring profile = WorkDirectory() + L"\\user-earlier";
    CreateDirectoryW(profile.c_str(), nullptr);
    DeleteFileW((profile + L"\\Frostvane\\config.ini").c_str());
    const StandinResult run = RunAs(profile, L"per-user-earlier");
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(run.Lines(L"backdrop window=0", {kTintedAcrylic}).empty());
    EXPECT_EQ(GetFileAttributesW((profile + L"\\Frostvane\\config.ini").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST_F(PerUser, APolicyValueWinsOverBothFiles) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD mica = 2;
    RegSetValueExW(key, L"effect", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mica),
                   sizeof(mica));
    RegCloseKey(key);
    const std::wstring profile = MakeUser(L"user-policy", "[config]\r\neffect=1\r\n");
    const StandinResult run = RunAs(profile, L"per-user-policy");
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(run.Lines(L"backdrop window=0", {kMica}).empty());
    EXPECT_TRUE(run.Lines(L"backdrop window=0", {kTintedAcrylic}).empty());
}

}  // namespace
