// Names that the DLL and the settings window both use: the COM class, the registry keys and
// values, and where each config.ini lives.
#pragma once

#include <windows.h>

namespace Frostvane {

// The server's class.
inline constexpr CLSID FrostvaneClsid = {
    0x6A1F0C52, 0x3D87, 0x4B9E, {0xA2, 0xC4, 0x85, 0xE7, 0xD0, 0x91, 0x3F, 0x6B}};

// Under HKEY_CURRENT_USER: the crash-loop guard's values and the kept border width.
inline constexpr wchar_t FrostvaneKey[] = L"Software\\Frostvane";
// DWORD 1: an earlier version's single note, counted as one unclean end when found.
inline constexpr wchar_t StartupPendingValue[] = L"StartupPending";
inline constexpr wchar_t UncleanStartsValue[] = L"UncleanStarts";  // DWORD: ends in a row
inline constexpr DWORD UncleanStartsLimit = 3;

// Under HKEY_LOCAL_MACHINE: an administrator's values, which win over both files.
inline constexpr wchar_t PolicyKey[] = L"Software\\Policies\\Frostvane";

// The file's name, beside the DLL (the machine's defaults) and under the user's
// %LOCALAPPDATA%\Frostvane (the user's own).
inline constexpr wchar_t SettingsFileName[] = L"config.ini";
inline constexpr wchar_t UserSettingsFolder[] = L"Frostvane";

}  // namespace Frostvane
