// Explorer of the installer test's Wine prefix, put in place of C:\windows\explorer.exe: the
// installer ends it and starts it again. It runs the command line given in
// FROSTVANE_TEST_SHELL (the stand-in Explorer with the options of the test's step) inside a
// job that ends with this process, so that ending it ends the stand-in too and unloads the
// DLLs it holds, as ending Explorer does. Without the variable it ends at once.
#include <windows.h>

#include <vector>

int wmain() {
    std::vector<wchar_t> command(32768);
    const DWORD length =
        GetEnvironmentVariableW(L"FROSTVANE_TEST_SHELL", command.data(), DWORD(command.size()));
    if (length == 0 || length >= command.size()) {
        return 0;
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        return 1;
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return int(code);
}
