// The settings as the window shows and edits them: read from config.ini's bytes the way the
// DLL reads them, and written back as the few values the user changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config_document.h"

namespace FrostvaneSettings {

// The tint sections: [blend] for both app modes, and the light and dark modes' own.
enum TintSection { BothModes = 0, LightMode = 1, DarkMode = 2, TintSectionCount = 3 };
inline constexpr const wchar_t* TintSectionNames[TintSectionCount] = {L"blend", L"blend.light",
                                                                      L"blend.dark"};

struct Tint {
    int r = 0, g = 0, b = 0, a = 0;  // each 0 to 255
    bool operator==(const Tint&) const = default;
};

struct SettingsState {
    int effect = 1;  // the effect the DLL would use: 0 blur, 1 acrylic, 2 Mica, 3 Mica Alt
    bool smallBorder = true;
    bool enabled = true;
    bool guard = true;
    Tint tints[TintSectionCount];
    // Whether each section is there; [blend] always counts (missing, it reads as zeros).
    bool ownTint[TintSectionCount] = {true, false, false};
    std::vector<ConfigEntry> exclusions;  // [exclude], names kept
    bool operator==(const SettingsState&) const = default;
};

inline constexpr int EffectCount = 4;
// What the DLL uses when config.ini names no effect it takes.
int DefaultEffect(int build) noexcept;
// Whether the effect shows as itself on that Windows build.
bool EffectShows(int effect, int build) noexcept;

SettingsState ReadState(std::string_view bytes, int build);
// Writes into `document` each setting that differs between `from` (what the window read) and
// `to` (what the user chose), and nothing else. False when a value cannot be written in the
// file's encoding; the document may then hold some of the changes, and is not to be saved.
bool WriteChanges(ConfigDocument& document, const SettingsState& from, const SettingsState& to);
// A name for a new [exclude] line that no line has yet.
std::wstring NewExclusionName(const std::vector<ConfigEntry>& entries);

}  // namespace FrostvaneSettings
