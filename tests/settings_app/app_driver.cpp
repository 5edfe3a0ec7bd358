// Driving the settings program through its controls.
#include "app_driver.h"

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Runs a copy of the settings program as a separate process and turns method calls into window
// messages for its controls. CopyApp prepares the directory, Start launches the program and finds
// its window by class and process id, and the control methods then work through that window, so
// they need a successful Start. Sent messages return once handled; posted ones return at once,
// which a click that opens a modal dialog needs if the test is to answer it. The build supplies
// Unix paths, mapped here to Wine's Z: drive: "/tmp/a" becomes "Z:\tmp\a".
std::wstring FromUnixPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c) {
        path += *c == '/' ? L'\\' : wchar_t(*c);
    }
    return path;
}

struct DialogSearch {
    DWORD process;
    std::vector<HWND> except;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (process == search->process && IsWindowVisible(window) && std::wstring(name) == L"#32770" &&
        std::find(search->except.begin(), search->except.end(), window) == search->except.end()) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM parameter) {
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (_wcsicmp(name, L"Static") == 0) {
        wchar_t text[2048] = {};
        GetWindowTextW(child, text, 2048);
        *reinterpret_cast<std::wstring*>(parameter) += std::wstring(text) + L"\n";
    }
    return TRUE;
}

}  // namespace

std::wstring TestWorkDirectory() {
    return FromUnixPath(FROSTVANE_SETTINGS_TEST_WORK);
}

std::wstring FakeShellPath() {
    return FromUnixPath(FROSTVANE_FAKE_SHELL);
}

// Binary mode keeps "\n" from being written as "\r\n", on which the byte-for-byte comparisons
// rely.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file << bytes;
    return bool(file);
}

// A file that is missing or cannot be opened reads as an empty string, so callers can poll a file
// that does not exist yet.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

AppCopy CopyApp(const std::wstring& name, bool withDll) {
    AppCopy copy;
    CreateDirectoryW(TestWorkDirectory().c_str(), nullptr);
    copy.directory = TestWorkDirectory() + L"\\" + name;
    CreateDirectoryW(copy.directory.c_str(), nullptr);
    copy.exe = copy.directory + L"\\FrostvaneSettings.exe";
    copy.machineConfig = copy.directory + L"\\config.ini";
    copy.dll = copy.directory + L"\\Frostvane.dll";
    // The user's profile of this copy: the program and the DLL started from this test take
    // their user's config.ini from it.
    copy.localAppData = copy.directory + L"\\appdata";
    CreateDirectoryW(copy.localAppData.c_str(), nullptr);
    CreateDirectoryW((copy.localAppData + L"\\Frostvane").c_str(), nullptr);
    copy.config = copy.localAppData + L"\\Frostvane\\config.ini";
    SetEnvironmentVariableW(L"LOCALAPPDATA", copy.localAppData.c_str());
    for (const std::wstring& file : {copy.config, copy.machineConfig}) {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
    }
    CopyFileW(FromUnixPath(FROSTVANE_SETTINGS_EXE).c_str(), copy.exe.c_str(), FALSE);
    if (withDll) {
        CopyFileW(FromUnixPath(FROSTVANE_DLL).c_str(), copy.dll.c_str(), FALSE);
    }
    return copy;
}

SettingsApp::~SettingsApp() {
    Close();
}

bool SettingsApp::Start(const std::wstring& exe, const std::wstring& arguments) {
    // One copy runs per session: one that a test before this one ended must be gone.
    for (int i = 0; i < 300 && FindWindowW(L"FrostvaneSettingsWindow", nullptr); ++i) {
        Sleep(50);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    std::wstring command = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return false;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    processId_ = started.dwProcessId;
    for (int i = 0; i < 300 && !window_; ++i) {
        for (HWND window = FindWindowExW(nullptr, nullptr, L"FrostvaneSettingsWindow", nullptr);
             window; window = FindWindowExW(nullptr, window, L"FrostvaneSettingsWindow", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId_ && IsWindowVisible(window)) {
                window_ = window;
            }
        }
        if (!window_) {
            if (WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) {
                return false;
            }
        }
    }
    return window_ != nullptr;
}

// May be called repeatedly, and after the program has ended by itself: the window check then skips
// the post and the wait returns at once.
void SettingsApp::Close() {
    if (!process_) {
        return;
    }
    if (window_ && IsWindow(window_)) {
        PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    if (!WaitForExit(10000)) {
        TerminateProcess(process_, 99);
        // TerminateProcess returns before the process is gone, so its end is waited for.
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    process_ = nullptr;
    window_ = nullptr;
}

bool SettingsApp::WaitForExit(DWORD ms) {
    return process_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
}

void SettingsApp::Click(int id) const {
    SendMessageW(Control(id), BM_CLICK, 0, 0);
}

void SettingsApp::PostClick(int id) const {
    PostMessageW(Control(id), BM_CLICK, 0, 0);
}

bool SettingsApp::Checked(int id) const {
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool SettingsApp::Enabled(int id) const {
    return IsWindowEnabled(Control(id)) != FALSE;
}

void SettingsApp::Choose(int id, int index) const {
    SendMessageW(Control(id), CB_SETCURSEL, index, 0);
    // CB_SETCURSEL does not notify the parent, so the message a user's choice would cause is sent
    // by hand.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Control(id)));
}

int SettingsApp::ChosenIndex(int id) const {
    return int(SendMessageW(Control(id), CB_GETCURSEL, 0, 0));
}

std::vector<std::wstring> SettingsApp::Items(int id) const {
    std::vector<std::wstring> items;
    const int count = int(SendMessageW(Control(id), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        SendMessageW(Control(id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

void SettingsApp::Slide(int id, int position) const {
    // TBM_SETPOS moves the thumb silently; the WM_HSCROLL after it, with the position in its high
    // word, tells the window.
    SendMessageW(Control(id), TBM_SETPOS, TRUE, position);
    SendMessageW(window_, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(Control(id)));
}

int SettingsApp::SliderPosition(int id) const {
    return int(SendMessageW(Control(id), TBM_GETPOS, 0, 0));
}

void SettingsApp::Type(int id, const std::wstring& text) const {
    SendMessageW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring SettingsApp::Text(int id) const {
    wchar_t text[4096] = {};
    SendMessageW(Control(id), WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text));
    return text;
}

void SettingsApp::SelectListItem(int id, int index) const {
    // As with the drop-down list, setting the selection from code sends no LBN_SELCHANGE.
    SendMessageW(Control(id), LB_SETCURSEL, index, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Control(id)));
}

std::vector<std::wstring> SettingsApp::ListItems(int id) const {
    std::vector<std::wstring> items;
    const int count = int(SendMessageW(Control(id), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring text(size_t(SendMessageW(Control(id), LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        SendMessageW(Control(id), LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        items.push_back(text.c_str());
    }
    return items;
}

void SettingsApp::PressKey(UINT key) const {
    // Posted to the window's queue, where the dialog manager reads keys.
    PostMessageW(window_, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 mark a key that was down and is now released; the low word is a repeat count
    // of 1.
    PostMessageW(window_, WM_KEYUP, key, 0xC0000001);
}

HWND SettingsApp::WaitForDialog(DWORD ms, const std::vector<HWND>& others) const {
    const ULONGLONG end = GetTickCount64() + ms;
    std::vector<HWND> except = others;
    except.push_back(window_);
    do {
        DialogSearch search{processId_, except, nullptr};
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            Sleep(100);  // its controls filled
            return search.found;
        }
        Sleep(50);
    } while (GetTickCount64() < end);
    return nullptr;
}

std::wstring SettingsApp::DialogText(HWND dialog) {
    std::wstring text;
    EnumChildWindows(dialog, CollectText, reinterpret_cast<LPARAM>(&text));
    return text;
}

// A dialog that is hidden but not yet destroyed counts as gone too.
bool SettingsApp::WaitGone(HWND dialog, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (IsWindow(dialog) && IsWindowVisible(dialog)) {
        if (GetTickCount64() > end) {
            return false;
        }
        Sleep(50);
    }
    return true;
}
