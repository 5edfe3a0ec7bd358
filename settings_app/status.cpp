// Frostvane's state as the registry and Explorer's processes show it.
#include "status.h"

#include <objbase.h>
#include <tlhelp32.h>

#include "host/startup_guard.h"  // ClearStartupGuard: the reset registering makes
#include "platform/frostvane_names.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "platform/log.h"

#include <vector>

namespace FrostvaneSettings {

namespace {

// Builds the key CLSID\{...}\InProcServer32 from the class id and reads its default value. An
// empty result stands for each failure alike: a missing key, a value of another type, or a path
// too long for the buffer.
std::wstring RegisteredServer() {
    wchar_t clsid[64] = {};
    if (!StringFromGUID2(Frostvane::FrostvaneClsid, clsid, 64)) {
        return {};
    }
    const std::wstring key = L"CLSID\\" + std::wstring(clsid) + L"\\InProcServer32";
    wchar_t path[MAX_PATH * 4] = {};
    // RegGetValueW takes and returns this size in bytes, not characters. It also ends the string
    // with a null when the stored data lacks one.
    DWORD size = sizeof(path);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    return path;
}

// Cuts after the last slash of either kind, so C:\Tools\Frostvane.dll gives Frostvane.dll. A name
// without a slash comes back whole.
std::wstring FileName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Every process whose executable is named explorer.exe.
std::vector<DWORD> ExplorerProcesses() {
    std::vector<DWORD> found;
    const Frostvane::UniqueFile snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (!snapshot) {
        return found;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (Frostvane::EqualsIgnoringAsciiCase(FileName(entry.szExeFile), L"explorer.exe")) {
            found.push_back(entry.th32ProcessID);
        }
    }
    return found;
}

// Compares module names alone, not their folders. False also covers a process whose modules cannot
// be listed, such as one that has just ended or denies access.
bool ProcessHasModule(DWORD process, std::wstring_view name) {
    const Frostvane::UniqueFile snapshot{
        CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, process)};
    if (!snapshot) {
        return false;
    }
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
         more = Module32NextW(snapshot.get(), &entry)) {
        if (Frostvane::EqualsIgnoringAsciiCase(entry.szModule, name)) {
            return true;
        }
    }
    return false;
}

// A value that is missing, unreadable or not a DWORD counts as 0, so callers cannot tell these
// cases from a stored 0.
DWORD GuardValue(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, Frostvane::FrostvaneKey, name, RRF_RT_REG_DWORD, nullptr,
                     &value, &size) != ERROR_SUCCESS) {
        return 0;
    }
    return value;
}

std::wstring ExplorerPath() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // When the buffer is too small, GetWindowsDirectoryW returns the size it needs, so a length of
    // MAX_PATH or more is a failure too.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(windows) + L"\\explorer.exe";
}

}  // namespace

FrostvaneStatus ReadStatus() {
    FrostvaneStatus status;
    status.registeredPath = RegisteredServer();
    // The registered file's own name is looked for, so a DLL registered under another name is
    // still found. The fixed name serves only when no registration could be read.
    const std::wstring module =
        status.registeredPath.empty() ? L"Frostvane.dll" : FileName(status.registeredPath);
    for (DWORD process : ExplorerProcesses()) {
        if (ProcessHasModule(process, module)) {
            status.loadedByExplorer = true;
            break;
        }
    }
    status.uncleanStarts = GuardValue(Frostvane::UncleanStartsValue);
    status.guardHolds = status.uncleanStarts >= Frostvane::UncleanStartsLimit;
    status.logPath = Frostvane::Log::Path();
    return status;
}

void ClearGuard() {
    Frostvane::ClearStartupGuard();
}

// Ends the old processes one by one, then starts the new one. An Explorer that cannot be opened is
// passed over, and the result tells only whether the new process was created.
bool RestartExplorer() {
    const std::wstring explorer = ExplorerPath();
    if (explorer.empty()) {
        return false;
    }
    for (DWORD id : ExplorerProcesses()) {
        const Frostvane::UniqueHandle process{OpenProcess(
            PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id)};
        if (!process) {
            continue;
        }
        wchar_t image[MAX_PATH * 4] = {};
        DWORD length = MAX_PATH * 4;
        // Only Explorer itself: other programs may carry its name.
        if (QueryFullProcessImageNameW(process.get(), 0, image, &length) &&
            Frostvane::EqualsIgnoringAsciiCase(image, explorer)) {
            TerminateProcess(process.get(), 1);
            // TerminateProcess returns before the process is gone. Waiting, for at most five
            // seconds each, keeps the new Explorer from starting beside one that is still ending.
            WaitForSingleObject(process.get(), 5000);
        }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into its command line, so it gets a modifiable string rather than a
    // literal.
    std::wstring command = L"\"" + explorer + L"\"";
    if (!CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
        return false;
    }
    // Closing these handles does not end the new Explorer; keeping them open would leak them.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace FrostvaneSettings
