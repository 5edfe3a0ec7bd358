// config.ini read and replaced whole.
#include "config_file.h"

#include "platform/scoped.h"

namespace FrostvaneSettings {

namespace {

constexpr int ReplaceAttempts = 10;
constexpr DWORD ReplaceRetryMs = 50;

// Sorts errors from creating the new file as well as from replacing the old one. Locked is the one
// result SaveConfigFile tries again, so an error code added to that group also gets the waits
// between attempts.
SaveResult Classify(DWORD error) noexcept {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return SaveResult::NoRights;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_USER_MAPPED_FILE:
            return SaveResult::Locked;
        default:
            return SaveResult::Failed;
    }
}

// WriteFile may take fewer bytes than asked, so the loop goes on from what is done; a write of
// zero bytes counts as failure, or the loop would never end. The flush puts the contents on disk
// before the caller swaps the file in.
bool WriteAll(HANDLE file, const std::string& bytes) noexcept {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return FlushFileBuffers(file) != FALSE;
}

}  // namespace

ReadResult ReadConfigFile(const std::wstring& path, std::string& bytes, DWORD& error,
                          bool refuseLinks) {
    bytes.clear();
    error = ERROR_SUCCESS;
    // As the DLL reads the user's file: the link itself, and a directory too, are opened so
    // that they are told apart.
    const DWORD flags = refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS
                                    : FILE_ATTRIBUTE_NORMAL;
    const Frostvane::UniqueFile file{CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, flags, nullptr)};
    if (!file) {
        error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::Read
                                                                              : ReadResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) {
        error = GetLastError();
        return ReadResult::Failed;
    }
    if (refuseLinks && (information.dwFileAttributes &
                        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        return ReadResult::Refused;
    }
    LARGE_INTEGER size{};
    size.LowPart = information.nFileSizeLow;
    size.HighPart = static_cast<LONG>(information.nFileSizeHigh);
    if (size.QuadPart > MaxConfigBytes) {
        error = ERROR_FILE_TOO_LARGE;
        return ReadResult::TooLarge;
    }
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t total = 0;
    while (total < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + total, static_cast<DWORD>(bytes.size() - total),
                      &got, nullptr)) {
            error = GetLastError();
            return ReadResult::Failed;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    bytes.resize(total);
    return ReadResult::Read;
}

SaveOutcome SaveConfigFile(const std::wstring& path, const std::string& bytes) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // Windows refuses to replace a read-only file; the attribute is the user's word either way.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return {SaveResult::ReadOnly, ERROR_ACCESS_DENIED};
    }
    // The process id keeps two processes from writing the same new file, as in
    // config.ini.1234.new. It lies in the same folder because ReplaceFileW needs both files on one
    // volume.
    const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
    {
        // The inner block closes this handle before the replacing starts. It shares nothing, so
        // while it is open the new file could not be moved.
        const Frostvane::UniqueFile file{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                     nullptr)};
        if (!file) {
            const DWORD error = GetLastError();
            return {Classify(error), error};
        }
        if (!WriteAll(file.get(), bytes)) {
            const DWORD error = GetLastError();
            DeleteFileW(temporary.c_str());
            return {Classify(error), error};
        }
    }
    // A reader (Explorer opening a folder window) holds the file for a moment: a file held
    // open is tried again for half a second before it counts as locked.
    BOOL replaced = FALSE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < ReplaceAttempts; ++attempt) {
        // ReplaceFileW needs a file to replace, so a first save moves the new one into place
        // instead. That move has no MOVEFILE_REPLACE_EXISTING: a config.ini created in the
        // meantime makes it fail rather than be overwritten.
        replaced = exists ? ReplaceFileW(path.c_str(), temporary.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                          : MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
        // Taken at once, since the GetFileAttributesW call below can overwrite the last error.
        error = replaced ? ERROR_SUCCESS : GetLastError();
        if (replaced || Classify(error) != SaveResult::Locked ||
            GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            break;
        }
        Sleep(ReplaceRetryMs);
    }
    if (!replaced) {
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // ReplaceFileW can fail after the old file is gone: the new one takes its place,
            // or stays beside it where the user can find it.
            if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
                return {SaveResult::Saved, ERROR_SUCCESS};
            }
            // The error is the one from the attempts above, not from this last move.
            return {SaveResult::Failed, error};
        }
        DeleteFileW(temporary.c_str());
        return {Classify(error), error};
    }
    return {SaveResult::Saved, ERROR_SUCCESS};
}

}  // namespace FrostvaneSettings
