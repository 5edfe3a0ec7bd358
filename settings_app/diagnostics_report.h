// The text of a bug report, made from what the program gathered: Frostvane's version and the
// Windows build, its registration and the hooks its last start made, the settings in force with
// their sources, the crash-loop guard, the live state and the log's last lines. Pure: the same
// facts always give the same text, so that what the user saw is what is sent.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "settings/desktop_state.h"
#include "settings/settings_layers.h"

namespace FrostvaneSettings {

// Text of this user that stays out of a report unless the user asks for it: the names of the
// account, and each profile folder with the placeholder that stands in for it.
struct PrivateParts {
    std::vector<std::wstring> userNames;
    struct Folder {
        std::wstring path;
        std::wstring placeholder;  // "%LOCALAPPDATA%", "%USERPROFILE%", ...
    };
    std::vector<Folder> folders;
};

struct DiagnosticsFacts {
    std::wstring version;         // Frostvane's, "1.0.0"
    int build = 0;                // Windows'
    std::wstring registeredPath;  // empty: not registered
    bool loadedByExplorer = false;
    DWORD uncleanStarts = 0;
    bool guardHolds = false;
    Frostvane::ResolvedSettings settings;
    Frostvane::IniFile::Status userStatus = Frostvane::IniFile::Status::Absent;
    Frostvane::IniFile::Status machineStatus = Frostvane::IniFile::Status::Absent;
    std::wstring userConfigPath;
    std::wstring machineConfigPath;
    Frostvane::DesktopState desktop;
    std::wstring logPath;
    std::vector<std::wstring> logLines;  // the older log's, then the log's, oldest first
    PrivateParts privateParts;
};

// Redacted: every [exclude] location, and every path in the log's lines, becomes "<location>";
// each profile folder its placeholder; the account's name "%USERNAME%". Full: as gathered.
enum class Disclosure { Redacted, Full };

std::wstring AssembleDiagnostics(const DiagnosticsFacts& facts, Disclosure disclosure);

// How many of the log's last lines a report quotes.
inline constexpr size_t ReportLogLines = 40;

}  // namespace FrostvaneSettings
