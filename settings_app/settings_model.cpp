// The DLL's model of the settings read from the window's two files, and the user's changes
// written back one value at a time.
#include "settings_model.h"

#include "platform/build.h"
#include "platform/text.h"

namespace FrostvaneSettings {

namespace {

// The first build that shows each effect as itself: blur ends after build 22000, Mica shows
// from the extended-frame builds (before them the DLL gives an acrylic stand-in), Mica Alt
// from the first build with the tabbed backdrop.
constexpr int MicaBuild = Frostvane::ExtendedFrameBuild;
constexpr int MicaAltBuild = 22621;

const wchar_t* Word(bool value) noexcept {
    return value ? L"true" : L"false";
}

// The file's own value is written when it is new or changed, and its line removed when the
// value goes back to the file under it. A policy's value is never written.
template <typename T>
bool WriteValue(ConfigDocument& document, std::wstring_view key, const Sourced<T>& from,
                const Sourced<T>& to, const std::wstring& text) {
    if (to.source == SettingSource::User) {
        if (from.source != SettingSource::User || from.value != to.value) {
            return document.SetValue(L"config", key, text);
        }
    } else if (from.source == SettingSource::User && to.source != SettingSource::Policy) {
        document.RemoveKey(L"config", key);
    }
    return true;
}

// The channels changed are written; all four where the lines' other channels would make the
// DLL apply another colour than the one shown (a near black shown for a pure black, once one
// channel is no longer 0).
bool WriteTint(ConfigDocument& document, std::wstring_view section, const Sourced<Tint>& from,
               const Tint& read, const Sourced<Tint>& to, bool newSection) {
    if (to.source != SettingSource::User) {
        if (from.source == SettingSource::User) {
            document.RemoveSection(section);
        }
        return true;
    }
    if (!newSection && from.source == SettingSource::User && from.value == to.value) {
        return true;
    }
    const struct {
        const wchar_t* key;
        int before, after, read;
    } channels[] = {{L"r", from.value.r, to.value.r, read.r},
                    {L"g", from.value.g, to.value.g, read.g},
                    {L"b", from.value.b, to.value.b, read.b},
                    {L"a", from.value.a, to.value.a, read.a}};
    Tint kept = read;
    int* const keptChannels[] = {&kept.r, &kept.g, &kept.b, &kept.a};
    for (size_t i = 0; i < 4; ++i) {
        if (channels[i].before != channels[i].after) {
            *keptChannels[i] = channels[i].after;
        }
    }
    const bool whole = newSection || Frostvane::AppliedTint(kept) != to.value;
    for (const auto& channel : channels) {
        if ((whole || channel.before != channel.after) &&
            !document.SetValue(section, channel.key, std::to_wstring(channel.after))) {
            return false;
        }
    }
    return true;
}

bool SameName(const ConfigEntry& a, const ConfigEntry& b) {
    return Frostvane::EqualsIgnoringAsciiCase(a.name, b.name);
}

}  // namespace

int DefaultEffect(int build) noexcept {
    return Frostvane::EffectValue(0, build);
}

// Acrylic shows on every build; the others depend on a first or last build. A number outside 0 to
// 3 never shows.
bool EffectShows(int effect, int build) noexcept {
    switch (effect) {
        case 0:
            return build <= Frostvane::Windows11Build;
        case 1:
            return true;
        case 2:
            return build >= MicaBuild;
        case 3:
            return build >= MicaAltBuild;
        default:
            return false;
    }
}

SettingsState ReadState(std::string_view edited, std::string_view under,
                        const Frostvane::PolicyValues& policy, int build) {
    // The DLL reads a file above its bound as absent.
    Frostvane::SettingsLayers layers;
    if (edited.size() <= Frostvane::IniFile::MaxBytes) {
        layers.user.Parse(edited);
    }
    if (under.size() <= Frostvane::IniFile::MaxBytes) {
        layers.machine.Parse(under);
    }
    layers.policy = policy;
    const Frostvane::ResolvedSettings resolved = Frostvane::ResolveSettings(layers, build);
    SettingsState state;
    state.effect = resolved.effect;
    state.smallBorder = resolved.smallBorder;
    state.enabled = resolved.enabled;
    state.guard = resolved.guard;
    for (int section = 0; section < TintSectionCount; ++section) {
        state.tints[section] = resolved.tints[section];
        state.readTints[section] = resolved.readTints[section];
        state.ownTint[section] = resolved.ownTint[section];
    }
    if (edited.size() <= Frostvane::IniFile::MaxBytes) {
        state.exclusions = ConfigDocument(edited).Entries(L"exclude");
    }
    for (const Sourced<std::wstring>& location : resolved.exclusions) {
        if (location.source == SettingSource::Machine) {
            state.defaultExclusions.push_back(location.value);
        }
    }
    return state;
}

SettingsState DefaultsOf(const SettingsState& state, const SettingsState& under) {
    SettingsState defaults = under;
    // What a policy sets stays as it is shown.
    if (state.effect.source == SettingSource::Policy) {
        defaults.effect = state.effect;
    }
    for (const auto& [value, from] :
         {std::pair{&defaults.enabled, &state.enabled}, std::pair{&defaults.guard, &state.guard},
          std::pair{&defaults.smallBorder, &state.smallBorder}}) {
        if (from->source == SettingSource::Policy) {
            *value = *from;
        }
    }
    return defaults;
}

bool WriteChanges(ConfigDocument& document, const SettingsState& from, const SettingsState& to) {
    if (!WriteValue(document, L"effect", from.effect, to.effect,
                    std::to_wstring(to.effect.value)) ||
        !WriteValue(document, L"smallBorder", from.smallBorder, to.smallBorder,
                    Word(to.smallBorder.value)) ||
        !WriteValue(document, L"enabled", from.enabled, to.enabled, Word(to.enabled.value)) ||
        !WriteValue(document, L"guard", from.guard, to.guard, Word(to.guard.value))) {
        return false;
    }
    if (!WriteTint(document, TintSectionNames[BothModes], from.tints[BothModes],
                   from.readTints[BothModes], to.tints[BothModes], false)) {
        return false;
    }
    for (int mode : {LightMode, DarkMode}) {
        const std::wstring_view section = TintSectionNames[mode];
        if (!to.ownTint[mode]) {
            if (from.ownTint[mode] && from.tints[mode].source == SettingSource::User) {
                document.RemoveSection(section);
            }
            continue;
        }
        // A section new to the file gets all four keys: a missing one would read as 0.
        if (!WriteTint(document, section, from.tints[mode], from.readTints[mode], to.tints[mode],
                       !from.ownTint[mode])) {
            return false;
        }
    }
    if (from.exclusions != to.exclusions && !document.SetEntries(L"exclude", to.exclusions)) {
        return false;
    }
    return true;
}

std::vector<ConfigEntry> MergeExclusions(const std::vector<ConfigEntry>& read,
                                         const std::vector<ConfigEntry>& wanted,
                                         const std::vector<ConfigEntry>& current) {
    std::vector<ConfigEntry> merged = current;
    const auto find = [](const std::vector<ConfigEntry>& entries, const ConfigEntry& entry) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (SameName(entries[i], entry) && entries[i].value == entry.value) {
                return i;
            }
        }
        return std::wstring::npos;
    };
    const auto named = [](const std::vector<ConfigEntry>& entries, const ConfigEntry& entry) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (SameName(entries[i], entry)) {
                return i;
            }
        }
        return std::wstring::npos;
    };
    // Removed or changed here: the line as it was read goes (a line another program changed
    // meanwhile is theirs, and stays).
    for (const ConfigEntry& entry : read) {
        if (find(wanted, entry) != std::wstring::npos) {
            continue;
        }
        const size_t at = find(merged, entry);
        const size_t now = named(wanted, entry);
        if (at != std::wstring::npos && now != std::wstring::npos) {
            merged[at].value = wanted[now].value;
        } else if (at != std::wstring::npos) {
            merged.erase(merged.begin() + static_cast<long>(at));
        } else if (now != std::wstring::npos) {
            // Changed here and by another program too: both locations stay.
            bool there = false;
            for (const ConfigEntry& line : merged) {
                there = there || line.value == wanted[now].value;
            }
            if (!there) {
                merged.push_back({NewExclusionName(merged), wanted[now].value});
            }
        }
    }
    // Added here: after the lines there, under a name no line has, once.
    for (const ConfigEntry& entry : wanted) {
        if (named(read, entry) != std::wstring::npos) {
            continue;
        }
        bool there = false;
        for (const ConfigEntry& line : merged) {
            there = there || line.value == entry.value;
        }
        if (!there) {
            merged.push_back(
                {named(merged, entry) == std::wstring::npos ? entry.name : NewExclusionName(merged),
                 entry.value});
        }
    }
    return merged;
}

// Takes the lowest free number, so gaps are filled: with location1 and Location3 present the
// result is location2. Case is ignored because key names are matched that way. The loop ends at
// the latest one number past the count of entries.
std::wstring NewExclusionName(const std::vector<ConfigEntry>& entries) {
    for (int n = 1;; ++n) {
        const std::wstring name = L"location" + std::to_wstring(n);
        bool taken = false;
        for (const ConfigEntry& entry : entries) {
            taken = taken || Frostvane::EqualsIgnoringAsciiCase(entry.name, name);
        }
        if (!taken) {
            return name;
        }
    }
}

}  // namespace FrostvaneSettings
