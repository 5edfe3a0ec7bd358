// frostvane.log written a whole line at a time by every process in turn, and moved aside
// above its bound.
#include "platform/log.h"

#include "platform/scoped.h"

#include <cstdarg>
#include <cwchar>

namespace Frostvane {

namespace {

// One writer at a time within the process, and, through a mutex of the session, across the
// processes that write the log: an appending handle alone does not keep their lines apart
// everywhere (under Wine two appends may land at one offset), and measuring the log and
// moving it aside must not interleave with another process doing the same.
SRWLOCK LogLock = SRWLOCK_INIT;
HANDLE WritersMutex = nullptr;  // made at the first line, kept for the life of the process
constexpr wchar_t WritersMutexName[] = L"Local\\Frostvane.log";
// A writer that holds the mutex this long (a process stopped in a debugger) is not waited
// for: the line is written without it.
constexpr DWORD WritersWaitMs = 2000;

// Holds the writers' mutex while it lives, when it can be had.
class WritersTurn {
public:
    WritersTurn() noexcept {
        if (!WritersMutex) {
            WritersMutex = CreateMutexW(nullptr, FALSE, WritersMutexName);
        }
        if (WritersMutex) {
            const DWORD waited = WaitForSingleObject(WritersMutex, WritersWaitMs);
            // An abandoned mutex is owned all the same: its last writer ended mid-line.
            owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    ~WritersTurn() {
        if (owned_) {
            ReleaseMutex(WritersMutex);
        }
    }
    WritersTurn(const WritersTurn&) = delete;
    WritersTurn& operator=(const WritersTurn&) = delete;

private:
    bool owned_ = false;
};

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

constexpr size_t LineBytes = 4 * 1100;
constexpr size_t NoteBytes = 400;

// One line as UTF-8: the local time, the process and thread ids, the formatted text and a line
// end; its size in bytes, 0 when it does not fit.
template <size_t Capacity>
int FormatLineV(char (&bytes)[Capacity], const wchar_t* format, va_list args) noexcept {
    wchar_t text[1100];
    SYSTEMTIME now;
    GetLocalTime(&now);
    int length = swprintf(text, 100, L"%04u-%02u-%02u %02u:%02u:%02u.%03u pid=%lu tid=%lu ",
                          now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                          now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId());
    if (length < 0) {
        length = 0;
    }
    const int body = vswprintf(text + length, 1000, format, args);
    length = body < 0 ? static_cast<int>(wcslen(text)) : length + body;
    text[length++] = L'\r';
    text[length++] = L'\n';
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, bytes,
                                         static_cast<int>(Capacity), nullptr, nullptr);
    return size > 0 ? size : 0;
}

template <size_t Capacity>
int FormatLine(char (&bytes)[Capacity], const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const int size = FormatLineV(bytes, format, args);
    va_end(args);
    return size;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// This process has noted in the log that the log cannot be moved aside.
bool NotedStuck = false;

UniqueFile OpenLog(const std::wstring& path, DWORD access) noexcept {
    return UniqueFile{CreateFileW(path.c_str(), access, ShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
}

// Renames the file behind `file`, not whatever the path names by now: another process may
// have moved the log aside since this one measured it.
bool MoveAside(HANDLE file, const std::wstring& old) noexcept {
    constexpr size_t Room = 2 * (MAX_PATH + 64);
    const size_t bytes = old.size() * sizeof(wchar_t);
    if (bytes > Room) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    alignas(FILE_RENAME_INFO) unsigned char buffer[sizeof(FILE_RENAME_INFO) + Room] = {};
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    wmemcpy(rename->FileName, old.data(), old.size());
    return SetFileInformationByHandle(file, FileRenameInfo, rename, sizeof(buffer)) != FALSE;
}

// Empties the log where it is, for a log that has long been past its bound.
bool EmptyInPlace(const std::wstring& path) noexcept {
    const UniqueFile whole{CreateFileW(path.c_str(), GENERIC_WRITE, ShareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    return whole && SetEndOfFile(whole.get());  // a new handle stands at offset 0
}

// The size of the log the path names; 0 when it cannot be read.
LONGLONG SizeOf(const std::wstring& path) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Moves a log past its bound aside. The file measured is the one renamed, through a handle
// of its own: the one the path names may have been moved aside by another process already.
// Where it cannot be moved (held open without delete sharing, a directory in the way), the
// log takes its lines past the bound and is tried again at the next line; once it has grown
// to a few times its bound it is emptied in place. Either is noted: the note's line is
// written into `note`, and its size returned (0: none).
int MoveAsideIfFull(const std::wstring& path, const std::wstring& old,
                    char (&note)[NoteBytes]) noexcept {
    LONGLONG length = 0;
    DWORD error = 0;
    {
        const UniqueFile measured{CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, ShareAll,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                              nullptr)};
        if (measured) {
            LARGE_INTEGER size{};
            if (!GetFileSizeEx(measured.get(), &size) || size.QuadPart <= Log::MaxBytes) {
                return 0;
            }
            length = size.QuadPart;
            if (MoveAside(measured.get(), old)) {
                NotedStuck = false;
                return 0;
            }
            error = GetLastError();
        } else {
            // Held open without delete sharing, or not there yet.
            error = GetLastError();
            length = SizeOf(path);
            if (length <= Log::MaxBytes) {
                return 0;
            }
        }
    }
    if (length > Log::StuckMaxBytes && EmptyInPlace(path)) {
        return FormatLine(note, L"log emptied in place: it cannot be moved aside (error %lu)",
                          error);
    }
    if (!NotedStuck) {
        NotedStuck = true;
        return FormatLine(note,
                          L"log cannot be moved aside (error %lu): it grows past its bound "
                          L"until it can",
                          error);
    }
    return 0;
}

// Appends the line (after a note about the log, if any) in one WriteFile per line on a handle
// opened for appending only, so that the lines of several processes never tear or overwrite
// one another.
void Append(const std::wstring& path, const std::wstring& old, const char* bytes,
            DWORD size) noexcept {
    char note[NoteBytes];
    const int noteSize = MoveAsideIfFull(path, old, note);
    const UniqueFile file = OpenLog(path, FILE_APPEND_DATA);
    if (!file) {
        return;
    }
    DWORD written = 0;
    if (noteSize > 0) {
        WriteFile(file.get(), note, static_cast<DWORD>(noteSize), &written, nullptr);
    }
    WriteFile(file.get(), bytes, size, &written, nullptr);
}

}  // namespace

namespace Log {

std::wstring Path() {
    const std::wstring base = LocalAppData();
    return base.empty() ? base : base + L"\\Frostvane\\frostvane.log";
}

void Line(const wchar_t* format, ...) noexcept {
    char bytes[LineBytes];
    va_list args;
    va_start(args, format);
    const int size = FormatLineV(bytes, format, args);
    va_end(args);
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
        const WritersTurn turn;
        CreateDirectoryW(directory.c_str(), nullptr);
        Append(path, old, bytes, static_cast<DWORD>(size));
    } catch (...) {
        // Out of memory for a path: the line is lost, nothing else.
    }
}

}  // namespace Log

}  // namespace Frostvane
