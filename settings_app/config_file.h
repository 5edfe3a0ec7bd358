// Reading config.ini whole, and putting a new one in its place in one step: the new bytes go to
// a file beside it, which then replaces it, so that no reader ever sees half of either.
#pragma once

#include <windows.h>

#include <string>

namespace FrostvaneSettings {

enum class SaveResult {
    Saved,
    ReadOnly,  // the file has the read-only attribute
    NoRights,  // the folder or the file refuses this user
    Locked,    // another program holds the file open and keeps it from being replaced
    Failed,    // anything else; the error says what
};

struct SaveOutcome {
    SaveResult result = SaveResult::Failed;
    DWORD error = ERROR_SUCCESS;
};

enum class ReadResult {
    Read,      // a missing file reads as an empty one
    TooLarge,  // above MaxConfigBytes
    Refused,   // a link or a directory, where links are refused
    Failed,    // the error says why
};

// Far above any settings file; the DLL reads no more than 64 KiB of one.
inline constexpr DWORD MaxConfigBytes = 4 * 1024 * 1024;

// The whole file, up to MaxConfigBytes.
ReadResult ReadConfigFile(const std::wstring& path, std::string& bytes, DWORD& error,
                          bool refuseLinks);
// Writes `bytes` beside `path`, then replaces `path` with it (its attributes and access rights
// kept). On any failure `path` is as it was and the file beside it is gone.
SaveOutcome SaveConfigFile(const std::wstring& path, const std::string& bytes);

}  // namespace FrostvaneSettings
