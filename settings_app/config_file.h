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

// The whole file, up to a bound far above any settings file. A missing file is an empty one.
bool ReadConfigFile(const std::wstring& path, std::string& bytes, DWORD& error);
// Writes `bytes` beside `path`, then replaces `path` with it (its attributes and access rights
// kept). On any failure `path` is as it was and the file beside it is gone.
SaveOutcome SaveConfigFile(const std::wstring& path, const std::string& bytes);

}  // namespace FrostvaneSettings
