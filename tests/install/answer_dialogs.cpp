// Runs an installer with its user interface and answers it as a user would: every question
// (a message box with Yes and No) gets the next answer given, and every page is taken on with
// its default button (Next, Install, Finish).
//   answer_dialogs.exe yes|no [yes|no]... -- program [arguments]
// Ends with the program's exit code; 90 if a question came with no answer left, 91 if the
// program did not end within two minutes, 92 if answers were left over, 93 if a page offered
// to restart Windows (nothing Frostvane leaves for the next start needs one).
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Scan {
    DWORD processId = 0;
    HWND question = nullptr;  // a message box: it has a No button
    HWND page = nullptr;      // the installer's window: an enabled default button
    bool offersReboot = false;
};

// The "Reboot now" choice of NSIS's finish page.
constexpr int RebootNowButton = 1203;

BOOL CALLBACK FindReboot(HWND child, LPARAM parameter) {
    if (GetDlgCtrlID(child) == RebootNowButton && IsWindowVisible(child)) {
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

// A button pressed as its dialog hears it; posted, so that a dialog that ends its program
// on it leaves this one waiting for nothing.
void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    Sleep(500);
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
    size_t next = 0;
    int result = 91;
    for (int tick = 0; tick < 1200; ++tick) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) {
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
            Press(scan.question, answers[next++]);
        } else if (scan.offersReboot) {
            TerminateProcess(process.hProcess, 93);
            result = 93;
            break;
        } else if (scan.page) {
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
