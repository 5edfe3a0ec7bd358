/*
 * Writes formatted lines as UTF-8 to one file shared by the whole process, each with a single
 * WriteFile under a lock so that lines of different threads do not mix. Without an open file,
 * LogLine returns at once.
 */
#include "log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {

HANDLE logFile = INVALID_HANDLE_VALUE;
CRITICAL_SECTION logLock;
bool lockReady = false;

}  // namespace

bool OpenLog(const wchar_t* path) {
    // The lock outlives CloseLog, so opening a log again must not initialise it twice.
    if (!lockReady) {
        InitializeCriticalSection(&logLock);
        lockReady = true;
    }
    logFile = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return logFile != INVALID_HANDLE_VALUE;
}

void CloseLog() {
    if (logFile != INVALID_HANDLE_VALUE) {
        CloseHandle(logFile);
        logFile = INVALID_HANDLE_VALUE;
    }
}

void LogLine(const wchar_t* format, ...) {
    if (logFile == INVALID_HANDLE_VALUE) {
        return;
    }
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    int length = vswprintf(text, 1022, format, args);
    va_end(args);
    if (length < 0) {
        length = int(wcslen(text));
    }
    text[length++] = L'\n';
    // At most 1,021 characters and the newline, at up to three bytes per UTF-16 unit, make 3,066
    // bytes, which fit.
    char utf8[4096];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof(utf8), nullptr, nullptr);
    EnterCriticalSection(&logLock);
    DWORD written = 0;
    WriteFile(logFile, utf8, DWORD(bytes), &written, nullptr);
    LeaveCriticalSection(&logLock);
}
