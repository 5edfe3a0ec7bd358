#include "standin_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

const wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A path of the build tree as Wine's Z: drive shows it.
std::wstring FromUnixPath(const char* unixPath) {
    // "/build/e2e" becomes "Z:\build\e2e".
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c) {
        path += *c == '/' ? L'\\' : wchar_t(*c);
    }
    return path;
}

// Not recursive: subdirectories stay, and the same attribute test skips the "." and ".." entries.
// A directory that cannot be listed is left as it is.
void RemoveFiles(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW((directory + L"\\" + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Deletes the frames (.bmp) in `directory` and the folders below it.
void RemoveFrames(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name != L"." && name != L"..") {
                RemoveFrames(directory + L"\\" + name);
            }
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, L".bmp") == 0) {
            DeleteFileW((directory + L"\\" + name).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The frames of the runs a test made go when it passes (a full run at three DPIs would leave
// gigabytes of them); a failed test keeps its own to be looked at. Runs made for a whole suite
// are read by its later tests and stay.
class PassedRunsForgotten final : public testing::EmptyTestEventListener {
public:
    void Note(const std::wstring& directory) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (testing::UnitTest::GetInstance()->current_test_info()) {
            directories_.push_back(directory);
        }
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (test.result() && test.result()->Passed()) {
            for (const std::wstring& directory : directories_) {
                RemoveFrames(directory);
            }
        }
        directories_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> directories_;
};

PassedRunsForgotten& RunsOfThisTest() {
    // Owned by gtest's listener list once appended.
    static PassedRunsForgotten* const listener = [] {
        auto* made = new PassedRunsForgotten;
        testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *listener;
}

// The command line is taken by value because CreateProcessW may write into the buffer it is given,
// so it needs a modifiable copy.
DWORD RunProcess(std::wstring commandLine, DWORD timeoutMs) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // A failure to start is said with its error and tried once more: under a loaded Wine rig
    // CreateProcessW has failed once before the stand-in ran at all, which no test is about.
    bool started = false;
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process) != FALSE;
        if (!started) {
            fwprintf(stderr, L"CreateProcessW failed, error %lu: %ls\n", GetLastError(),
                     commandLine.c_str());
            Sleep(500);
        }
    }
    if (!started) {
        return 0xFFFFFFF0;
    }
    // This value stands until a real exit code replaces it, so a run that times out returns
    // 0xFFFFFFF1. The 0xFFFFFFF2 below is only the code given to the ended process, and 0xFFFFFFF0
    // above means it never started.
    DWORD code = 0xFFFFFFF1;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 0xFFFFFFF2);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

std::vector<std::wstring> ReadTextLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    // Sharing for write lets the open succeed even while another process still holds the file open
    // for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lines;
    }
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        bytes.append(chunk, read);
    }
    CloseHandle(file);
    size_t start = 0;
    // "a\n\nb\n" gives "a", an empty line and "b": a final newline adds no extra line, and a last
    // line without one is still kept.
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string line = bytes.substr(start, end - start);
        // UTF-8 never needs fewer bytes than UTF-16 needs units, so the byte count is room enough;
        // the resize below then trims it. For an empty line the conversion returns 0 and the
        // result stays empty.
        std::wstring wide(line.size(), L'\0');
        const int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()),
                                               wide.data(), int(wide.size()));
        wide.resize(size_t(std::max(length, 0)));
        lines.push_back(wide);
        start = end + 1;
    }
    return lines;
}

std::wstring WorkDirectory() {
    // A rig of another DPI runs beside the first: its runs keep to a directory of their own.
    const UINT dpi = GetDpiForSystem();
    const std::wstring work = FromUnixPath(FROSTVANE_E2E_WORK);
    return dpi == USER_DEFAULT_SCREEN_DPI ? work : work + L"-dpi" + std::to_wstring(dpi);
}
std::wstring StandinPath() {
    return FromUnixPath(FROSTVANE_STANDIN);
}
std::wstring BuiltDllPath() {
    return FromUnixPath(FROSTVANE_DLL);
}

bool WriteTextFile(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as failure too.
    return ok && written == text.size();
}

InstalledDll InstallDllCopy(const std::wstring& directory) {
    CreateDirectoryW(WorkDirectory().c_str(), nullptr);
    CreateDirectoryW(directory.c_str(), nullptr);
    // Files left by an earlier test, such as a config.ini, would otherwise sit beside the new
    // copy.
    RemoveFiles(directory);
    InstalledDll dll{directory, directory + L"\\Frostvane.dll"};
    CopyFileW(BuiltDllPath().c_str(), dll.path.c_str(), FALSE);
    return dll;
}

DWORD Regsvr32(const std::wstring& dllPath, bool unregister) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // Both paths are quoted so that spaces in them do not split the arguments; /s keeps message
    // boxes from holding up the test.
    std::wstring command = L"\"" + std::wstring(system) + L"\\regsvr32.exe\" /s ";
    if (unregister) {
        command += L"/u ";
    }
    command += L"\"" + dllPath + L"\"";
    return RunProcess(command, 60000);
}

BuildNumberOverride::BuildNumberOverride(int build) {
    wchar_t value[64] = {};
    DWORD size = sizeof(value);
    // Whether the value existed is kept apart from its text, so the destructor can tell restoring
    // it from deleting it.
    hadValue_ = RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentBuildNumber", RRF_RT_REG_SZ,
                             nullptr, value, &size) == ERROR_SUCCESS;
    previous_ = value;
    const std::wstring text = std::to_wstring(build);
    // The size is in bytes and includes the terminator: "22621" is 6 characters, 12 bytes.
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentBuildNumber", REG_SZ, text.c_str(),
                    DWORD((text.size() + 1) * sizeof(wchar_t)));
}

BuildNumberOverride::~BuildNumberOverride() {
    if (hadValue_) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentBuildNumber", REG_SZ,
                        previous_.c_str(), DWORD((previous_.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kVersionKey, L"CurrentBuildNumber");
    }
}

std::vector<std::wstring> StandinResult::Lines(const std::wstring& prefix,
                                               const std::vector<std::wstring>& parts) const {
    std::vector<std::wstring> found;
    for (const std::wstring& line : log) {
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        bool all = true;
        for (const std::wstring& part : parts) {
            all = all && line.find(part) != std::wstring::npos;
        }
        if (all) {
            found.push_back(line);
        }
    }
    return found;
}

std::wstring StandinResult::Value(const std::wstring& prefix,
                                  const std::vector<std::wstring>& parts,
                                  const std::wstring& key) const {
    for (const std::wstring& line : Lines(prefix, parts)) {
        // The leading space keeps a key from matching the tail of a longer one. In "soak before
        // gdi=12 windows=3", "gdi" is found at 11, its value starts at 11 + 3 + 2 = 16 and ends at
        // the space at 18, giving "12". For the last value on a line no space is found, and substr
        // stops at the line's end. A matching line without the key is passed over for the next.
        const size_t at = line.find(L" " + key + L"=");
        if (at != std::wstring::npos) {
            const size_t start = at + key.size() + 2;
            return line.substr(start, line.find(L' ', start) - start);
        }
    }
    return L"";
}

Frame StandinResult::LoadFrame(int window, const wchar_t* pane) const {
    Frame frame;
    // Window 3 with pane "view" is read from "w3-view.bmp".
    ReadFrameBmp(dir + L"\\w" + std::to_wstring(window) + L"-" + pane + L".bmp", frame);
    return frame;
}

Frame StandinResult::LoadTabFrame(int tab, int step, const wchar_t* pane) const {
    Frame frame;
    // Tab 3 after step 2 with pane "view" is "w3-s2-view.bmp", so the step keeps successive frames
    // of one tab apart.
    ReadFrameBmp(
        dir + L"\\w" + std::to_wstring(tab) + L"-s" + std::to_wstring(step) + L"-" + pane + L".bmp",
        frame);
    return frame;
}

StandinResult RunStandin(const std::wstring& name, const std::wstring& arguments, DWORD timeoutMs) {
    StandinResult result;
    CreateDirectoryW(WorkDirectory().c_str(), nullptr);
    result.dir = WorkDirectory() + L"\\" + name;
    CreateDirectoryW(result.dir.c_str(), nullptr);
    RemoveFiles(result.dir);
    const std::wstring command = L"\"" + StandinPath() + L"\" --log \"" + result.dir +
                                 L"\\log.txt\" --frames \"" + result.dir + L"\" " + arguments;
    RunsOfThisTest().Note(result.dir);
    result.exitCode = RunProcess(command, timeoutMs);
    result.log = ReadTextLines(result.dir + L"\\log.txt");
    return result;
}
