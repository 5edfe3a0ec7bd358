// The log file: its place, its lines and its turning over.
#include "platform/log.h"

#include "platform/scoped.h"

#include <cstdarg>
#include <cwchar>

namespace Frostvane {

namespace {

// One writer at a time within the process; other processes append whole lines too.
SRWLOCK LogLock = SRWLOCK_INIT;

// Every user session's environment names it; without it there is no log (shell32, which
// could look it up otherwise, is not among the DLL's imports).
std::wstring LocalAppData() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        return path;
    }
    return {};
}

void Append(const std::wstring& path, const std::wstring& old, const char* bytes,
            DWORD size) noexcept {
    bool full = false;
    {
        const UniqueFile file{CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (!file) {
            return;
        }
        LARGE_INTEGER length{};
        full = GetFileSizeEx(file.get(), &length) && length.QuadPart > Log::MaxBytes;
        if (!full) {
            DWORD written = 0;
            WriteFile(file.get(), bytes, size, &written, nullptr);
        }
    }  // closed before it may be moved aside
    if (full && MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Append(path, old, bytes, size);
    }
}

}  // namespace

namespace Log {

std::wstring Path() {
    const std::wstring base = LocalAppData();
    return base.empty() ? base : base + L"\\Frostvane\\frostvane.log";
}

void Line(const wchar_t* format, ...) noexcept {
    wchar_t text[1100];
    SYSTEMTIME now;
    GetLocalTime(&now);
    int length = swprintf(text, 100, L"%04u-%02u-%02u %02u:%02u:%02u.%03u pid=%lu tid=%lu ",
                          now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                          now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId());
    if (length < 0) {
        length = 0;
    }
    va_list args;
    va_start(args, format);
    const int body = vswprintf(text + length, 1000, format, args);
    va_end(args);
    length = body < 0 ? static_cast<int>(wcslen(text)) : length + body;
    text[length++] = L'\r';
    text[length++] = L'\n';
    char bytes[4 * 1100];
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, sizeof(bytes), nullptr, nullptr);
    if (size <= 0) {
        return;
    }
    try {
        const std::wstring path = Path();
        if (path.empty()) {
            return;
        }
        const std::wstring directory = path.substr(0, path.rfind(L'\\'));
        const std::wstring old = path.substr(0, path.size() - 4) + L".old.log";
        const ExclusiveLock lock(LogLock);
        CreateDirectoryW(directory.c_str(), nullptr);
        Append(path, old, bytes, static_cast<DWORD>(size));
    } catch (...) {
        // Out of memory for a path: the line is lost, nothing else.
    }
}

}  // namespace Log

}  // namespace Frostvane
