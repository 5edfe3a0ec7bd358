// Runs an installer with its user interface and answers it as a user would: every question
// (a message box with Yes and No) gets the next answer given, and every page is taken on with
// its default button (Next, Install, Finish).
//   answer_dialogs.exe yes|no [yes|no]... -- program [arguments]
// Ends with the program's exit code; 90 if a question came with no answer left, 91 if the
// program did not end within two minutes, 92 if answers were left over, 93 if a page offered
// to restart Windows (nothing Frostvane leaves for the next start needs one).
// With FV_PAGES_LOG set, the texts of each page's and each question's visible controls are
// appended to that file before it is answered, one "page" or "question" line ahead of each;
// with FV_CLICK set, a control with that text is clicked once, first, as a user would follow a
// link. With FV_FOLLOW_CHILD=1, a program that ends leaving a child it started (as the NSIS
// uninstaller runs on as a copy of itself) is followed by that child.
#include <windows.h>
#include <tlhelp32.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Scan {
    DWORD processId = 0;
    HWND question = nullptr;  // a message box: it has a No button
    HWND page = nullptr;      // the installer's window: an enabled default button
    bool offersReboot = false;
};

// The "Reboot now" choice of NSIS's finish page, known by its text: the page's controls are
// numbered in the order they are made, which the page's other controls change.
BOOL CALLBACK FindReboot(HWND child, LPARAM parameter) {
    wchar_t text[64] = {};
    GetWindowTextW(child, text, 64);
    if (std::wstring(text) == L"Reboot now" && IsWindowVisible(child)) {
        reinterpret_cast<Scan*>(parameter)->offersReboot = true;
    }
    return TRUE;
}

BOOL CALLBACK FindWindows(HWND window, LPARAM parameter) {
    auto* scan = reinterpret_cast<Scan*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (owner != scan->processId || !IsWindowVisible(window) ||
        std::wstring(className) != L"#32770") {
        return TRUE;
    }
    if (GetDlgItem(window, IDNO)) {
        scan->question = window;
    } else if (HWND next = GetDlgItem(window, IDOK); next && IsWindowEnabled(next)) {
        scan->page = window;
        EnumChildWindows(window, FindReboot, parameter);
    }
    return TRUE;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

struct PageTexts {
    std::vector<std::wstring> texts;
    std::wstring clickText;
    HWND click = nullptr;  // the control whose text is clickText
};

BOOL CALLBACK CollectTexts(HWND child, LPARAM parameter) {
    auto* page = reinterpret_cast<PageTexts*>(parameter);
    if (!IsWindowVisible(child)) {
        return TRUE;
    }
    // WM_GETTEXT itself: GetWindowText gives only the caption of another process's window,
    // not a rich edit control's text.
    DWORD_PTR length = 0;
    SendMessageTimeoutW(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
    std::vector<wchar_t> text(size_t(length) + 1);
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    if (text[0]) {
        page->texts.emplace_back(text.data());
        if (!page->clickText.empty() && page->texts.back() == page->clickText) {
            page->click = child;
        }
    }
    return TRUE;
}

// Appends the page's texts to the log under `heading`, as UTF-8, one a line (line ends inside
// a text as spaces); returns the control to click, if any.
HWND LogPage(HWND page, const std::wstring& logPath, const std::wstring& clickText,
             const char* heading = "page") {
    PageTexts texts;
    texts.clickText = clickText;
    EnumChildWindows(page, CollectTexts, reinterpret_cast<LPARAM>(&texts));
    if (!logPath.empty()) {
        std::ofstream log(logPath.c_str(), std::ios::app | std::ios::binary);
        log << heading << "\n";
        for (std::wstring text : texts.texts) {
            for (wchar_t& c : text) {
                c = c == L'\r' || c == L'\n' ? L' ' : c;
            }
            std::string utf8(size_t(WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()),
                                                        nullptr, 0, nullptr, nullptr)),
                             '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), utf8.data(),
                                int(utf8.size()), nullptr, nullptr);
            log << utf8 << "\n";
        }
    }
    return texts.click;
}

// A button pressed as its dialog hears it; posted, so that a dialog that ends its program
// on it leaves this one waiting for nothing.
void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    Sleep(500);
}

// A process that `parent` started and that is still running, opened to be waited for; null
// when there is none.
HANDLE RunningChild(DWORD parent, DWORD* childId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    HANDLE child = nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !child;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) {
            child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                FALSE, entry.th32ProcessID);
            *childId = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return child;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<int> answers;
    int at = 1;
    for (; at < argc && std::wstring(argv[at]) != L"--"; ++at) {
        answers.push_back(std::wstring(argv[at]) == L"yes" ? IDYES : IDNO);
    }
    if (at + 1 >= argc) {
        return 2;
    }
    std::wstring command;
    for (int i = at + 1; i < argc; ++i) {
        command += (i > at + 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 1;
    }
    const std::wstring pagesLog = Environment(L"FV_PAGES_LOG");
    const bool followChild = Environment(L"FV_FOLLOW_CHILD") == L"1";
    std::wstring clickText = Environment(L"FV_CLICK");
    size_t next = 0;
    int result = 91;
    for (int tick = 0; tick < 1200; ++tick) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) {
            DWORD childId = 0;
            if (HANDLE child =
                    followChild ? RunningChild(process.dwProcessId, &childId) : nullptr) {
                CloseHandle(process.hProcess);
                process.hProcess = child;
                process.dwProcessId = childId;
                continue;
            }
            DWORD code = 1;
            GetExitCodeProcess(process.hProcess, &code);
            result = int(code);
            break;
        }
        Scan scan;
        scan.processId = process.dwProcessId;
        EnumWindows(FindWindows, reinterpret_cast<LPARAM>(&scan));
        if (scan.question) {
            if (next == answers.size()) {
                TerminateProcess(process.hProcess, 90);
                result = 90;
                break;
            }
            LogPage(scan.question, pagesLog, L"", "question");
            Press(scan.question, answers[next++]);
        } else if (scan.offersReboot) {
            TerminateProcess(process.hProcess, 93);
            result = 93;
            break;
        } else if (scan.page) {
            if (HWND link = LogPage(scan.page, pagesLog, clickText)) {
                PostMessageW(GetParent(link), WM_COMMAND,
                             MAKEWPARAM(GetDlgCtrlID(link), BN_CLICKED),
                             reinterpret_cast<LPARAM>(link));
                clickText.clear();
                Sleep(1000);
            }
            Press(scan.page, IDOK);
        }
    }
    if (result == 91) {
        TerminateProcess(process.hProcess, 91);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return next == answers.size() || result != 0 ? result : 92;
}
