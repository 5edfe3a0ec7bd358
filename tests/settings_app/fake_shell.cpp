// A shell put in place of C:\windows\explorer.exe for the test of Restart Explorer: it writes
// one line to the file that FROSTVANE_FAKE_SHELL_LOG names when it starts, then waits to be
// ended, as Explorer runs until it is.
#include <windows.h>

#include <cstdio>

int wmain() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"FROSTVANE_FAKE_SHELL_LOG", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char line[64];
            const int length = snprintf(line, sizeof(line), "started %lu\n", GetCurrentProcessId());
            DWORD written = 0;
            WriteFile(file, line, DWORD(length), &written, nullptr);
            CloseHandle(file);
        }
    }
    Sleep(120000);
    return 0;
}
