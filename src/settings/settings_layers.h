// The settings in force: an administrator's policy over the user's config.ini over the
// machine's beside the DLL, over the defaults. Each value is read here once, for the DLL and
// the settings window alike, and keeps where it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_file.h"

namespace Frostvane {

enum class SettingSource { Default, Machine, User, Policy };
// "default", "machine", "user" or "policy".
const wchar_t* SourceName(SettingSource source) noexcept;

template <typename T>
struct Sourced {
    T value{};
    SettingSource source = SettingSource::Default;
    bool operator==(const Sourced&) const = default;
};

// A tint's channels, each 0 to 255, as the DLL applies them.
struct TintChannels {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const TintChannels&) const = default;
    uint32_t Abgr() const noexcept {  // 0xAABBGGRR
        return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
               static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r);
    }
};

// The tint sections: [blend] for both app modes, and the light and dark modes' own.
enum TintSection { BothModes = 0, LightMode = 1, DarkMode = 2, TintSectionCount = 3 };
inline constexpr const wchar_t* TintSectionNames[TintSectionCount] = {L"blend", L"blend.light",
                                                                      L"blend.dark"};

// The values of a setting's text, as config.ini and the policy give them.
// An effect number outside 1..3 is the build's default (acrylic above build 22000, else blur).
int EffectValue(int number, int build) noexcept;
// "true" or "false" in any letter case; nothing for any other text.
std::optional<bool> SwitchValue(std::wstring_view text) noexcept;
// A decimal channel clamped to 0..255.
int ChannelValue(std::wstring_view text);
// A pure white or pure black tint is never applied: they become a near white and a near black.
TintChannels AppliedTint(TintChannels tint) noexcept;

// Values under HKEY_LOCAL_MACHINE\Software\Policies\Frostvane (REG_DWORD); absent when unset.
struct PolicyValues {
    std::optional<int> effect;
    std::optional<bool> enabled;
    std::optional<bool> guard;
    bool operator==(const PolicyValues&) const = default;
};
PolicyValues ReadPolicy() noexcept;

// The two files, as read, and the policy.
struct SettingsLayers {
    IniFile machine;
    IniFile user;
    IniFile::Status machineStatus = IniFile::Status::Absent;
    IniFile::Status userStatus = IniFile::Status::Absent;
    PolicyValues policy;
};

// Every value in force and where it came from.
struct ResolvedSettings {
    Sourced<int> effect;  // 0 blur, 1 acrylic, 2 Mica, 3 Mica Alt
    Sourced<bool> smallBorder{true};
    Sourced<bool> enabled{true};
    Sourced<bool> guard{true};
    Sourced<TintChannels> tints[TintSectionCount];  // a mode without its own shows [blend]'s
    // The same channels before AppliedTint: what the lines hold, clamped.
    TintChannels readTints[TintSectionCount];
    // Whether each mode's section is in either file; [blend] always counts (missing, its
    // channels read as zeros).
    bool ownTint[TintSectionCount] = {true, false, false};
    // The machine's [exclude] locations, then the user's (both count); empty ones left out.
    std::vector<Sourced<std::wstring>> exclusions;
    bool operator==(const ResolvedSettings&) const = default;
};

// A key of the user's file wins over the machine's; a key or section absent from the user's
// file comes from the machine's; a policy value wins over both.
ResolvedSettings ResolveSettings(const SettingsLayers& layers, int build);

// %LOCALAPPDATA%\Frostvane\config.ini; empty when there is no local profile folder to name
// (unset, not a full local path, or on the network: Explorer's threads never wait on one).
std::wstring UserSettingsPath();
// Reads both files (the user's never through a link) and the policy.
SettingsLayers ReadSettingsLayers(const std::wstring& machinePath, const std::wstring& userPath);

}  // namespace Frostvane
