// config.ini beside the DLL, read again at every object creation and, when its time moved,
// at a folder window's activation; and the desktop's state read with it.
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

// The last-write time of the file as last read (0: absent or unreadable).
std::atomic<uint64_t> LoadedWriteTime{0};

// The last settings line written to the log, so that an unchanged reading is not logged
// again at every window.
SRWLOCK LoggedLock = SRWLOCK_INIT;
wchar_t LoggedSettings[512] = {};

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

uint8_t Channel(const IniFile& file, std::wstring_view section, std::wstring_view key) {
    const int value = ParseDecimalInt(file.Value(section, key).c_str());
    if (value > 255) {
        return 255;
    }
    if (value < 0) {
        return 0;
    }
    return static_cast<uint8_t>(value);
}

uint32_t BlendColor(const IniFile& file, std::wstring_view section) {
    const uint32_t a = Channel(file, section, L"a");
    const uint32_t b = Channel(file, section, L"b");
    const uint32_t g = Channel(file, section, L"g");
    const uint32_t r = Channel(file, section, L"r");
    uint32_t color = a << 24 | b << 16 | g << 8 | r;
    // A pure white or pure black tint is never stored.
    if (r == 255 && g == 255 && b == 255) {
        color = (color & 0xFF000000u) | 0xF9F9F9u;
    } else if (r == 0 && g == 0 && b == 0) {
        color = (color & 0xFF000000u) | 0x282828u;
    }
    return color;
}

// "true" or "false" in any letter case; anything else keeps `fallback`.
bool Switch(const IniFile& file, std::wstring_view key, bool fallback) {
    const std::wstring value = file.Value(L"config", key);
    if (NamesMatch(value, L"true")) {
        return true;
    }
    if (NamesMatch(value, L"false")) {
        return false;
    }
    return fallback;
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
        default:
            return L"absent";
    }
}

void LogSettings(IniFile::Status status, const DesktopState& desktop) noexcept {
    wchar_t line[512];
    swprintf(
        line, 512,
        L"settings file=%ls effect=%d light=0x%08x dark=0x%08x mode=%ls smallBorder=%d "
        L"enabled=%d guard=%d exclusions=%u high-contrast=%d transparency=%d "
        L"battery-saver=%d remote=%d",
        StatusName(status), static_cast<int>(Settings.effect.load()), Settings.lightColor.load(),
        Settings.darkColor.load(), Settings.darkMode ? L"dark" : L"light",
        Settings.smallBorder ? 1 : 0, Settings.enabled ? 1 : 0, Settings.guard ? 1 : 0,
        static_cast<unsigned>(ExclusionCount()), desktop.highContrast ? 1 : 0,
        desktop.transparency ? 1 : 0, desktop.batterySaver ? 1 : 0, desktop.remoteSession ? 1 : 0);
    {
        const ExclusiveLock lock(LoggedLock);
        if (wcscmp(line, LoggedSettings) == 0) {
            return;
        }
        wcscpy(LoggedSettings, line);
    }
    if (status == IniFile::Status::TooLarge) {
        Log::Line(L"settings file larger than %u bytes: read as absent",
                  static_cast<unsigned>(IniFile::MaxBytes));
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
        IniFile file;
        const IniFile::Status status = file.Load(SettingsFilePath());

        const int number = ParseDecimalInt(file.Value(L"config", L"effect").c_str());
        Effect effect = static_cast<Effect>(number);
        if (number < 1 || number > 3) {
            effect = WindowsBuild() > Windows11Build ? Effect::Acrylic : Effect::Blur;
        }
        if (Settings.effect.exchange(effect) != effect) {
            Settings.generation.fetch_add(1);
        }

        const uint32_t both = BlendColor(file, L"blend");
        Settings.lightColor =
            file.HasSection(L"blend.light") ? BlendColor(file, L"blend.light") : both;
        Settings.darkColor =
            file.HasSection(L"blend.dark") ? BlendColor(file, L"blend.dark") : both;

        Settings.smallBorder = Switch(file, L"smallBorder", true);
        Settings.enabled = Switch(file, L"enabled", true);
        Settings.guard = Switch(file, L"guard", true);

        std::vector<std::wstring> locations = file.Values(L"exclude");
        std::erase_if(locations, [](const std::wstring& location) { return location.empty(); });
        StoreExclusions(std::move(locations));

        const DesktopState desktop = ReadDesktopState();
        LoadedWriteTime = file.WriteTime();
        ReadAppMode();
        LogSettings(status, desktop);
        return true;
    } catch (...) {
        // Out of memory for a path or a value: the settings read so far stay.
        return false;
    }
}

bool ReloadSettingsIfChanged() noexcept {
    try {
        if (CurrentWriteTime(SettingsFilePath()) == LoadedWriteTime.load()) {
            return false;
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
