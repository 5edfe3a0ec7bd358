// Diagnostics gathered from this PC (the DLL's own readers of the settings, the desktop's state
// and the log), and handed on: the clipboard, a file, the command line's switch.
#include "diagnostics.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "frostvane_version.h"
#include "platform/build.h"
#include "platform/log.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "resource.h"
#include "status.h"
#include "strings.h"

namespace FrostvaneSettings {

namespace {

constexpr wchar_t ReportFileName[] = L"Frostvane diagnostics.txt";
// Far above the log's own bound: a file larger than this is no log of ours.
constexpr DWORD MaxLogBytes = 2 * Frostvane::Log::StuckMaxBytes;

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(value, length) : std::wstring();
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) {
        result = path;
    }
    CoTaskMemFree(path);
    return result;
}

PrivateParts ThisUsersParts() {
    PrivateParts parts;
    wchar_t name[256 + 1] = {};
    DWORD length = 256 + 1;
    if (GetUserNameW(name, &length) && name[0]) {
        parts.userNames.push_back(name);
    }
    const std::wstring variable = Environment(L"USERNAME");
    if (!variable.empty() && !Frostvane::EqualsIgnoringAsciiCase(variable, name)) {
        parts.userNames.push_back(variable);
    }
    for (const wchar_t* folder : {L"LOCALAPPDATA", L"APPDATA", L"USERPROFILE"}) {
        const std::wstring path = Environment(folder);
        if (!path.empty()) {
            parts.folders.push_back({path, L"%" + std::wstring(folder) + L"%"});
        }
    }
    // The profile as the shell names it, should the environment have been changed.
    const std::wstring profile = KnownFolder(FOLDERID_Profile);
    if (!profile.empty()) {
        parts.folders.push_back({profile, L"%USERPROFILE%"});
    }
    return parts;
}

// A log as its lines, decoded from UTF-8; nothing when it cannot be read. The log is opened
// as its writers share it, so that reading it stops none of them.
void AppendLogLines(const std::wstring& path, std::vector<std::wstring>& lines) {
    const Frostvane::UniqueFile file{CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr)};
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > MaxLogBytes) {
        return;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() &&
        !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return;
    }
    bytes.resize(read);
    const int count =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        count);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == L'\r' || line.back() == L'\0')) {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
}

// Said on the console or the handle the switch's caller gave; in a message box when it gave
// none (a shortcut's run).
void Tell(const std::wstring& text, bool failure) {
    HANDLE out = GetStdHandle(failure ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    Frostvane::UniqueFile console;
    if ((!out || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        console.reset(CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
        out = console.get();
    }
    if (!out || out == INVALID_HANDLE_VALUE) {
        MessageBoxW(nullptr, text.c_str(), LoadText(IDS_TITLE).c_str(),
                    MB_OK | (failure ? MB_ICONWARNING : MB_ICONINFORMATION));
        return;
    }
    const std::wstring line = text + L"\r\n";
    DWORD written = 0;
    if (WriteConsoleW(out, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return;
    }
    const int count = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(),
                        count, nullptr, nullptr);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

DiagnosticsFacts GatherDiagnostics(const std::wstring& machinePath) {
    DiagnosticsFacts facts;
    facts.version = L"" FROSTVANE_VERSION_TEXT;
    facts.build = Frostvane::WindowsBuild();
    const FrostvaneStatus status = ReadStatus();
    facts.registeredPath = status.registeredPath;
    facts.loadedByExplorer = status.loadedByExplorer;
    facts.uncleanStarts = status.uncleanStarts;
    facts.guardHolds = status.guardHolds;
    facts.userConfigPath = Frostvane::UserSettingsPath();
    facts.machineConfigPath = machinePath;
    const Frostvane::SettingsLayers layers =
        Frostvane::ReadSettingsLayers(machinePath, facts.userConfigPath);
    facts.settings = Frostvane::ResolveSettings(layers, facts.build);
    facts.userStatus = layers.userStatus;
    facts.machineStatus = layers.machineStatus;
    facts.desktop = Frostvane::ReadDesktopState();
    facts.logPath = status.logPath;
    if (!facts.logPath.empty()) {
        const size_t dot = facts.logPath.find_last_of(L'.');
        AppendLogLines(facts.logPath.substr(0, dot) + L".old" + facts.logPath.substr(dot),
                       facts.logLines);
        AppendLogLines(facts.logPath, facts.logLines);
    }
    facts.privateParts = ThisUsersParts();
    return facts;
}

DWORD CopyToClipboard(HWND owner, const std::wstring& text) {
    // Another program may hold it for a moment.
    bool open = false;
    for (int attempt = 0; attempt < 10 && !(open = OpenClipboard(owner) != FALSE); ++attempt) {
        Sleep(50);
    }
    if (!open) {
        return ERROR_ACCESS_DENIED;
    }
    DWORD error = ERROR_SUCCESS;
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* locked = memory ? GlobalLock(memory) : nullptr;
    if (!locked) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        memcpy(locked, text.c_str(), bytes);
        GlobalUnlock(memory);
        if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, memory)) {
            error = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
        } else {
            memory = nullptr;  // the clipboard's now
        }
    }
    if (memory) {
        GlobalFree(memory);
    }
    CloseClipboard();
    return error;
}

DWORD WriteDiagnosticsFile(const std::wstring& path, const std::wstring& text) {
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string bytes = "\xEF\xBB\xBF";
    bytes.resize(3 + static_cast<size_t>(count));
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data() + 3,
                        count, nullptr, nullptr);
    const Frostvane::UniqueFile file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) {
        return GetLastError();
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.get())) {
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

std::wstring DefaultDiagnosticsPath() {
    for (const KNOWNFOLDERID* folder : {&FOLDERID_Desktop, &FOLDERID_Documents}) {
        const std::wstring path = KnownFolder(*folder);
        if (!path.empty()) {
            return path + L"\\" + ReportFileName;
        }
    }
    return {};
}

int RunDiagnosticsSwitch(const std::wstring& machinePath, int count, wchar_t** arguments) {
    std::wstring path;
    Disclosure disclosure = Disclosure::Redacted;
    for (int i = 1; i < count; ++i) {
        if (Frostvane::EqualsIgnoringAsciiCase(arguments[i], DiagnosticsFullSwitch)) {
            disclosure = Disclosure::Full;
        } else if (arguments[i][0] != L'/' && path.empty()) {
            path = arguments[i];
        }
    }
    if (path.empty()) {
        path = DefaultDiagnosticsPath();
    } else {
        // Said whole in the messages, wherever the command line was given.
        wchar_t full[MAX_PATH * 4] = {};
        const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
        if (length > 0 && length < MAX_PATH * 4) {
            path = full;
        }
    }
    const std::wstring text = AssembleDiagnostics(GatherDiagnostics(machinePath), disclosure);
    int result = 0;
    if (path.empty()) {
        Tell(LoadText(IDS_DIAG_NO_FOLDER), true);
        result |= 1;
    } else if (const DWORD error = WriteDiagnosticsFile(path, text); error != ERROR_SUCCESS) {
        Tell(FormatText(IDS_DIAG_SAVE_FAILED, path.c_str(), ErrorText(error).c_str()), true);
        result |= 1;
    } else {
        Tell(FormatText(
                 disclosure == Disclosure::Redacted ? IDS_DIAG_SAVED_REDACTED : IDS_DIAG_SAVED_FULL,
                 path.c_str()),
             false);
    }
    // A window of its own, never shown, to own the clipboard: with none, Windows refuses the
    // text.
    const HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
    if (const DWORD error = CopyToClipboard(owner, text); error != ERROR_SUCCESS) {
        Tell(FormatText(IDS_DIAG_CLIPBOARD_FAILED, ErrorText(error).c_str()), true);
        result |= 2;
    } else {
        Tell(LoadText(IDS_DIAG_COPIED), false);
    }
    if (owner) {
        DestroyWindow(owner);
    }
    return result;
}

}  // namespace FrostvaneSettings
