// config.ini read as the DLL reads it, and the user's changes written back one value at a time.
#include "settings_model.h"

#include "platform/build.h"
#include "platform/text.h"
#include "settings/ini_file.h"

namespace FrostvaneSettings {

namespace {

// The first build that shows each effect as itself: blur ends after build 22000, Mica shows
// from the extended-frame builds (before them the DLL gives an acrylic stand-in), Mica Alt
// from the first build with the tabbed backdrop.
constexpr int MicaBuild = Frostvane::ExtendedFrameBuild;
constexpr int MicaAltBuild = 22621;

// Keeps a channel within 0 to 255: 300 becomes 255 and -5 becomes 0. The colour dialog's RGB value
// has one byte for each channel, so the rest of the window relies on this range.
int Channel(const Frostvane::IniFile& file, std::wstring_view section, std::wstring_view key) {
    const int value = Frostvane::ParseDecimalInt(file.Value(section, key).c_str());
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

Tint ReadTint(const Frostvane::IniFile& file, std::wstring_view section) {
    return {Channel(file, section, L"r"), Channel(file, section, L"g"),
            Channel(file, section, L"b"), Channel(file, section, L"a")};
}

// Takes just the words true and false, in either case. Any other text, such as 1 or yes, gives the
// fallback, which is true for the three switches ReadState reads.
bool Switch(const Frostvane::IniFile& file, std::wstring_view key, bool fallback) {
    const std::wstring value = file.Value(L"config", key);
    if (Frostvane::EqualsIgnoringAsciiCase(value, L"true")) {
        return true;
    }
    if (Frostvane::EqualsIgnoringAsciiCase(value, L"false")) {
        return false;
    }
    return fallback;
}

const wchar_t* Word(bool value) noexcept {
    return value ? L"true" : L"false";
}

// Sets just the channels that differ. Going from 10, 20, 30, 40 to 10, 25, 30, 40 touches the g
// line alone. When a SetValue fails, the channels before it are already in the document, so the
// caller must drop the document.
bool WriteTint(ConfigDocument& document, std::wstring_view section, const Tint& from,
               const Tint& to) {
    const struct {
        const wchar_t* key;
        int before, after;
    } channels[] = {
        {L"r", from.r, to.r}, {L"g", from.g, to.g}, {L"b", from.b, to.b}, {L"a", from.a, to.a}};
    for (const auto& channel : channels) {
        if (channel.before != channel.after &&
            !document.SetValue(section, channel.key, std::to_wstring(channel.after))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The comparison is strict: Windows11Build itself still gets blur (0), and the build after it gets
// acrylic (1).
int DefaultEffect(int build) noexcept {
    return build > Frostvane::Windows11Build ? 1 : 0;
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

// For a file above the bound both the parsed values and the exclusions stay empty, so the state
// holds the defaults instead of a mixture of defaults and entries from the file.
SettingsState ReadState(std::string_view bytes, int build) {
    // The DLL reads a file above its bound as absent.
    Frostvane::IniFile file;
    if (bytes.size() <= Frostvane::IniFile::MaxBytes) {
        file.Parse(bytes);
    }
    SettingsState state;
    state.effect = Frostvane::ParseDecimalInt(file.Value(L"config", L"effect").c_str());
    // 0 is not taken from the file as a choice: it goes to DefaultEffect like 7 would, and comes
    // back as 0 only where blur is the default. On later builds effect=0 therefore reads as 1.
    if (state.effect < 1 || state.effect > 3) {
        state.effect = DefaultEffect(build);
    }
    state.smallBorder = Switch(file, L"smallBorder", true);
    state.enabled = Switch(file, L"enabled", true);
    state.guard = Switch(file, L"guard", true);
    state.tints[BothModes] = ReadTint(file, TintSectionNames[BothModes]);
    // [blend] must be read before this loop, because a mode without its own section takes a copy
    // of that tint.
    for (int mode : {LightMode, DarkMode}) {
        state.ownTint[mode] = file.HasSection(TintSectionNames[mode]);
        state.tints[mode] =
            state.ownTint[mode] ? ReadTint(file, TintSectionNames[mode]) : state.tints[BothModes];
    }
    if (bytes.size() <= Frostvane::IniFile::MaxBytes) {
        // The entries come from ConfigDocument because SetEntries later pairs the lines by the
        // same names, in the same order.
        state.exclusions = ConfigDocument(bytes).Entries(L"exclude");
    }
    return state;
}

// The document may be newer than `from`. The two states are compared with each other, never with
// the document, so a value the user left alone stays as the document has it, even if it changed
// there since `from` was read.
bool WriteChanges(ConfigDocument& document, const SettingsState& from, const SettingsState& to) {
    if (from.effect != to.effect &&
        !document.SetValue(L"config", L"effect", std::to_wstring(to.effect))) {
        return false;
    }
    if (from.smallBorder != to.smallBorder &&
        !document.SetValue(L"config", L"smallBorder", Word(to.smallBorder))) {
        return false;
    }
    if (from.enabled != to.enabled && !document.SetValue(L"config", L"enabled", Word(to.enabled))) {
        return false;
    }
    if (from.guard != to.guard && !document.SetValue(L"config", L"guard", Word(to.guard))) {
        return false;
    }
    if (!WriteTint(document, TintSectionNames[BothModes], from.tints[BothModes],
                   to.tints[BothModes])) {
        return false;
    }
    for (int mode : {LightMode, DarkMode}) {
        const std::wstring_view section = TintSectionNames[mode];
        if (!to.ownTint[mode]) {
            // The section goes only if it was there when the settings were read. One that appeared
            // in the document since then is left alone.
            if (from.ownTint[mode]) {
                document.RemoveSection(section);
            }
            // The mode's tint is just a copy of [blend]'s here. Writing it would create the
            // section and stop the mode from following.
            continue;
        }
        // A section new to the file gets all four keys: a missing one would read as 0.
        const Tint before = from.ownTint[mode] ? from.tints[mode] : Tint{-1, -1, -1, -1};
        // With -1 as the earlier value even a tint of 0, 0, 0, 0 differs in each channel, so r, g,
        // b and a are all written.
        if (!WriteTint(document, section, before, to.tints[mode])) {
            return false;
        }
    }
    // The list counts as one setting: a single changed name, value or position hands all of it to
    // SetEntries, which also drops key lines that match no entry.
    if (from.exclusions != to.exclusions && !document.SetEntries(L"exclude", to.exclusions)) {
        return false;
    }
    return true;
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
