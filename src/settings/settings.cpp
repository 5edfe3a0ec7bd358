// The settings in force (the policy, the user's config.ini, the machine's beside the DLL), read
// again at every object creation and, when a file's time or the policy moved, at a folder
// window's activation; and the desktop's state read with it.
#include "settings/settings.h"

#include "platform/black_brush.h"
#include "platform/build.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "settings/border_width.h"
#include "settings/desktop_state.h"
#include "settings/ini_file.h"
#include "settings/settings_layers.h"

#include <cwchar>
#include <vector>

namespace Frostvane {

SettingsValues Settings;

namespace {

constexpr std::wstring_view ControlPanelLocation = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";
constexpr wchar_t PersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The locations of [exclude]; read under the shared lock, replaced under the exclusive one
// only when the list changes.
SRWLOCK ExclusionLock = SRWLOCK_INIT;
std::vector<std::wstring> Exclusions;
std::atomic<uint32_t> ExclusionsVersion{1};

// What the settings were read from, to tell at an activation whether anything moved: each
// file's last-write time (0: absent or unreadable) and the policy.
SRWLOCK SourcesLock = SRWLOCK_INIT;
struct SettingsSources {
    uint64_t machineTime = 0;
    uint64_t userTime = 0;
    PolicyValues policy;
    bool operator==(const SettingsSources&) const = default;
};
SettingsSources LoadedSources;

// The last settings line written to the log, so that an unchanged reading is not logged
// again at every window.
SRWLOCK LoggedLock = SRWLOCK_INIT;
constexpr size_t SettingsLineLength = 640;
wchar_t LoggedSettings[SettingsLineLength] = {};

// The value of `name` under the Personalize key, or `fallback` when it cannot be read.
DWORD PersonalizeValue(const wchar_t* name, DWORD fallback) noexcept {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, PersonalizeKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return fallback;
    }
    return value;
}

void StoreExclusions(std::vector<std::wstring> locations) noexcept {
    {
        const SharedLock lock(ExclusionLock);
        if (locations == Exclusions) {
            return;
        }
    }
    {
        const ExclusiveLock lock(ExclusionLock);
        Exclusions.swap(locations);
    }
    // After the swap: an answer kept under the new generation was read from the new list.
    if (ExclusionsVersion.fetch_add(1, std::memory_order_acq_rel) + 1 == 0) {
        ExclusionsVersion.fetch_add(1, std::memory_order_acq_rel);  // 0 stands for "never asked"
    }
    // The old list goes with `locations`, outside the lock.
}

size_t ExclusionCount() noexcept {
    const SharedLock lock(ExclusionLock);
    return Exclusions.size();
}

const wchar_t* StatusName(IniFile::Status status) noexcept {
    switch (status) {
        case IniFile::Status::Read:
            return L"read";
        case IniFile::Status::TooLarge:
            return L"too-large";
        case IniFile::Status::Unreadable:
            return L"unreadable";
        case IniFile::Status::Refused:
            return L"refused";
        default:
            return L"absent";
    }
}

// The policy values set, as "effect,enabled", or "none".
void PolicyNames(const PolicyValues& policy, wchar_t (&names)[32]) noexcept {
    names[0] = L'\0';
    for (const auto& [set, name] : {std::pair{policy.effect.has_value(), L"effect"},
                                    std::pair{policy.enabled.has_value(), L"enabled"},
                                    std::pair{policy.guard.has_value(), L"guard"}}) {
        if (set) {
            wcscat(names, names[0] ? L"," : L"");
            wcscat(names, name);
        }
    }
    if (!names[0]) {
        wcscpy(names, L"none");
    }
}

void LogSettings(const SettingsLayers& layers, const DesktopState& desktop) noexcept {
    wchar_t line[SettingsLineLength];
    wchar_t policy[32];
    PolicyNames(layers.policy, policy);
    swprintf(line, SettingsLineLength,
             L"settings file=%ls effect=%d light=0x%08x dark=0x%08x mode=%ls smallBorder=%d "
             L"enabled=%d guard=%d exclusions=%u high-contrast=%d transparency=%d "
             L"battery-saver=%d remote=%d user=%ls policy=%ls",
             StatusName(layers.machineStatus), static_cast<int>(Settings.effect.load()),
             Settings.lightColor.load(), Settings.darkColor.load(),
             Settings.darkMode ? L"dark" : L"light", Settings.smallBorder ? 1 : 0,
             Settings.enabled ? 1 : 0, Settings.guard ? 1 : 0,
             static_cast<unsigned>(ExclusionCount()), desktop.highContrast ? 1 : 0,
             desktop.transparency ? 1 : 0, desktop.batterySaver ? 1 : 0,
             desktop.remoteSession ? 1 : 0, StatusName(layers.userStatus), policy);
    {
        const ExclusiveLock lock(LoggedLock);
        if (wcscmp(line, LoggedSettings) == 0) {
            return;
        }
        wcscpy(LoggedSettings, line);
    }
    if (layers.machineStatus == IniFile::Status::TooLarge) {
        Log::Line(L"settings file larger than %u bytes: read as absent",
                  static_cast<unsigned>(IniFile::MaxBytes));
    }
    switch (layers.userStatus) {
        case IniFile::Status::TooLarge:
            Log::Line(L"user settings file larger than %u bytes: the machine's values are used",
                      static_cast<unsigned>(IniFile::MaxBytes));
            break;
        case IniFile::Status::Unreadable:
            Log::Line(L"user settings file cannot be read: the machine's values are used");
            break;
        case IniFile::Status::Refused:
            Log::Line(
                L"user settings file is a link or a directory: refused, the machine's "
                L"values are used");
            break;
        default:
            break;
    }
    Log::Line(L"%ls", line);
}

uint64_t CurrentWriteTime(const std::wstring& path) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
           data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

std::wstring SettingsFilePath() {
    // Without the DLL's whole path there is no folder to look in: the defaults apply.
    const std::wstring directory = GetModuleDirectory();
    return directory.empty() ? directory : directory + L"\\config.ini";
}

std::wstring ReadIniString(const std::wstring& path, const std::wstring& section,
                           const std::wstring& key) {
    IniFile file;
    file.Load(path);
    return file.Value(section, key);
}

void ReadAppMode() noexcept {
    const bool dark = PersonalizeValue(L"AppsUseLightTheme", 1) == 0;
    Settings.darkMode = dark;
    const uint32_t color = dark ? Settings.darkColor.load() : Settings.lightColor.load();
    if (Settings.blendColor.exchange(color) != color) {
        Settings.generation.fetch_add(1);
    }
}

BackdropChoice CurrentBackdrop() noexcept {
    return {Settings.effect.load(), Settings.blendColor.load()};
}

bool FolderWindowsAreRestyled() noexcept {
    return Settings.enabled.load() && Settings.systemAllowsBackdrop.load();
}

bool LocationIsExcluded(std::wstring_view location) noexcept {
    if (location.find(ControlPanelLocation) != std::wstring_view::npos) {
        return true;
    }
    const SharedLock lock(ExclusionLock);
    for (const std::wstring& excludedLocation : Exclusions) {
        if (location.find(excludedLocation) != std::wstring_view::npos) {
            return true;
        }
    }
    return false;
}

uint32_t ExclusionsGeneration() noexcept {
    return ExclusionsVersion.load(std::memory_order_acquire);
}

bool ReadSettings() noexcept {
    try {
        const SettingsLayers layers = ReadSettingsLayers(SettingsFilePath(), UserSettingsPath());
        const ResolvedSettings resolved = ResolveSettings(layers, static_cast<int>(WindowsBuild()));

        const Effect effect = static_cast<Effect>(resolved.effect.value);
        if (Settings.effect.exchange(effect) != effect) {
            Settings.generation.fetch_add(1);
        }
        Settings.lightColor = resolved.tints[LightMode].value.Abgr();
        Settings.darkColor = resolved.tints[DarkMode].value.Abgr();
        Settings.smallBorder = resolved.smallBorder.value;
        Settings.enabled = resolved.enabled.value;
        Settings.guard = resolved.guard.value;

        std::vector<std::wstring> locations;
        locations.reserve(resolved.exclusions.size());
        for (const Sourced<std::wstring>& location : resolved.exclusions) {
            locations.push_back(location.value);
        }
        StoreExclusions(std::move(locations));

        const DesktopState desktop = ReadDesktopState();
        {
            const ExclusiveLock lock(SourcesLock);
            LoadedSources = {layers.machine.WriteTime(), layers.user.WriteTime(), layers.policy};
        }
        ReadAppMode();
        LogSettings(layers, desktop);
        return true;
    } catch (...) {
        // Out of memory for a path or a value: the settings read so far stay.
        return false;
    }
}

bool ReloadSettingsIfChanged() noexcept {
    try {
        const std::wstring userPath = UserSettingsPath();
        const SettingsSources now{CurrentWriteTime(SettingsFilePath()),
                                  userPath.empty() ? 0 : CurrentWriteTime(userPath), ReadPolicy()};
        {
            const SharedLock lock(SourcesLock);
            if (now == LoadedSources) {
                return false;
            }
        }
    } catch (...) {
        return false;
    }
    return ReadSettings();
}

void LoadSettings() noexcept {
    SolidBlackBrush();
    if (ReadSettings()) {
        AdjustBorderWidth(Settings.smallBorder);
    }
}

}  // namespace Frostvane
