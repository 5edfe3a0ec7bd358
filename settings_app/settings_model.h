// The settings as the window shows and edits them: the DLL's own model (settings/
// settings_layers.h) read from the file the window edits and the file under it, and written
// back as the few values the user changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config_document.h"
#include "settings/settings_layers.h"

namespace FrostvaneSettings {

using Frostvane::BothModes;
using Frostvane::DarkMode;
using Frostvane::LightMode;
using Frostvane::SettingSource;
using Frostvane::Sourced;
using Frostvane::TintSectionCount;
using Frostvane::TintSectionNames;
using Tint = Frostvane::TintChannels;

// The file the window edits: the user's own (the machine's under it), or, as an administrator
// asked for, the machine's defaults (nothing under them but the built-in defaults).
enum class EditedFile { User, Machine };

// Each value's source is User when the edited file holds it (the machine's own in the Machine
// mode), Machine when it comes from the file under it, Policy when an administrator's policy
// sets it (shown locked), Default otherwise.
struct SettingsState {
    Sourced<int> effect;  // the effect the DLL would use: 0 blur, 1 acrylic, 2 Mica, 3 Mica Alt
    Sourced<bool> smallBorder{true};
    Sourced<bool> enabled{true};
    Sourced<bool> guard{true};
    Sourced<Tint> tints[TintSectionCount];  // as the DLL applies them
    Tint readTints[TintSectionCount];       // as the lines hold them (Frostvane::ResolvedSettings)
    // Whether each section is there; [blend] always counts (missing, it reads as zeros).
    bool ownTint[TintSectionCount] = {true, false, false};
    std::vector<ConfigEntry> exclusions;          // the edited file's [exclude], names kept
    std::vector<std::wstring> defaultExclusions;  // the file under it's, shown, not edited
    bool operator==(const SettingsState&) const = default;
};

inline constexpr int EffectCount = 4;
// What the DLL uses when config.ini names no effect it takes.
int DefaultEffect(int build) noexcept;
// Whether the effect shows as itself on that Windows build.
bool EffectShows(int effect, int build) noexcept;

// The state from the edited file's bytes and those of the file under it, each read as the DLL
// reads it (a file above its bound as absent), with the policy over both.
SettingsState ReadState(std::string_view edited, std::string_view under,
                        const Frostvane::PolicyValues& policy, int build);
// One file alone, without a policy.
inline SettingsState ReadState(std::string_view edited, int build) {
    return ReadState(edited, {}, {}, build);
}
// What "Use the defaults" shows: every value the edited file held given back to the file under
// it, the policy kept.
SettingsState DefaultsOf(const SettingsState& state, const SettingsState& under);
// Writes into `document` each setting that differs between `from` (what the window read) and
// `to` (what the user chose), and nothing else: a value now the file under it's has its line
// removed; of a tint changed, the channels changed, or all four where those alone would read
// back as another colour (a near black shown for a pure one). False when a value cannot be written
// in the file's encoding; the document may then hold some of the changes, and is not to be saved.
bool WriteChanges(ConfigDocument& document, const SettingsState& from, const SettingsState& to);
// The [exclude] lines to save: the file's lines as they are now (`current`), with what the
// user removed, changed and added since the window read `read` applied to them. What another
// program changed meanwhile stays; a location already there is not added twice.
std::vector<ConfigEntry> MergeExclusions(const std::vector<ConfigEntry>& read,
                                         const std::vector<ConfigEntry>& wanted,
                                         const std::vector<ConfigEntry>& current);
// A name for a new [exclude] line that no line has yet.
std::wstring NewExclusionName(const std::vector<ConfigEntry>& entries);

}  // namespace FrostvaneSettings
