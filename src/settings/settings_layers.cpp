// The merge of policy, the user's file and the machine's, and each setting's reading.
#include "settings/settings_layers.h"

#include <windows.h>

#include "platform/build.h"
#include "platform/frostvane_names.h"
#include "platform/scoped.h"
#include "platform/text.h"

namespace Frostvane {

namespace {

// The line of `key` in force: the user's when its file has one, else the machine's.
struct FoundValue {
    std::wstring text;
    SettingSource source = SettingSource::Default;
};

FoundValue Find(const SettingsLayers& layers, std::wstring_view section, std::wstring_view key) {
    if (layers.user.HasKey(section, key)) {
        return {layers.user.Value(section, key), SettingSource::User};
    }
    if (layers.machine.HasKey(section, key)) {
        return {layers.machine.Value(section, key), SettingSource::Machine};
    }
    return {};
}

Sourced<bool> SwitchSetting(const SettingsLayers& layers, std::wstring_view key,
                            const std::optional<bool>& policy) {
    if (policy) {
        return {*policy, SettingSource::Policy};
    }
    const FoundValue found = Find(layers, L"config", key);
    const std::optional<bool> value = SwitchValue(found.text);
    // Text that is neither word keeps the default, but the line is still the one in force.
    return {value.value_or(true), found.source};
}

// The channels as the lines hold them, clamped, before a pure white or black is moved.
TintChannels ReadTint(const SettingsLayers& layers, std::wstring_view section) {
    TintChannels tint;
    int* const channels[] = {&tint.r, &tint.g, &tint.b, &tint.a};
    const wchar_t* const keys[] = {L"r", L"g", L"b", L"a"};
    for (size_t i = 0; i < 4; ++i) {
        *channels[i] = ChannelValue(Find(layers, section, keys[i]).text);
    }
    return tint;
}

Sourced<TintChannels> TintSetting(const SettingsLayers& layers, std::wstring_view section) {
    const SettingSource source = layers.user.HasSection(section)      ? SettingSource::User
                                 : layers.machine.HasSection(section) ? SettingSource::Machine
                                                                      : SettingSource::Default;
    return {AppliedTint(ReadTint(layers, section)), source};
}

std::optional<DWORD> PolicyDword(HKEY key, const wchar_t* name) noexcept {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// The last folder asked about and the answer: %LOCALAPPDATA% stays the same for a process, so
// an activation costs one environment read, not a drive query (which takes a third of a
// millisecond under Wine).
SRWLOCK CheckedFolderLock = SRWLOCK_INIT;
std::wstring CheckedFolder;
bool CheckedFolderIsLocal = false;

bool IsLocalFullPath(const std::wstring& path) noexcept {
    // "C:\..." on a fixed or removable drive; a UNC or device path, or a mapped network
    // drive, could make a read wait on the network.
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\' ||
        !((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
        return false;
    }
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    const UINT type = GetDriveTypeW(root);
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

}  // namespace

const wchar_t* SourceName(SettingSource source) noexcept {
    switch (source) {
        case SettingSource::Machine:
            return L"machine";
        case SettingSource::User:
            return L"user";
        case SettingSource::Policy:
            return L"policy";
        default:
            return L"default";
    }
}

int EffectValue(int number, int build) noexcept {
    if (number >= 1 && number <= 3) {
        return number;
    }
    return build > Windows11Build ? 1 : 0;
}

std::optional<bool> SwitchValue(std::wstring_view text) noexcept {
    if (EqualsIgnoringAsciiCase(text, L"true")) {
        return true;
    }
    if (EqualsIgnoringAsciiCase(text, L"false")) {
        return false;
    }
    return std::nullopt;
}

int ChannelValue(std::wstring_view text) {
    const int value = ParseDecimalInt(std::wstring(text).c_str());
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

TintChannels AppliedTint(TintChannels tint) noexcept {
    if (tint.r == 255 && tint.g == 255 && tint.b == 255) {
        tint.r = tint.g = tint.b = 0xF9;
    } else if (tint.r == 0 && tint.g == 0 && tint.b == 0) {
        tint.r = tint.g = tint.b = 0x28;
    }
    return tint;
}

PolicyValues ReadPolicy() noexcept {
    PolicyValues policy;
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PolicyKey, 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return policy;
    }
    if (const std::optional<DWORD> effect = PolicyDword(key.get(), L"effect")) {
        policy.effect = static_cast<int>(*effect > 3 ? 0 : *effect);
    }
    if (const std::optional<DWORD> enabled = PolicyDword(key.get(), L"enabled")) {
        policy.enabled = *enabled != 0;
    }
    if (const std::optional<DWORD> guard = PolicyDword(key.get(), L"guard")) {
        policy.guard = *guard != 0;
    }
    return policy;
}

ResolvedSettings ResolveSettings(const SettingsLayers& layers, int build) {
    ResolvedSettings settings;
    if (layers.policy.effect) {
        settings.effect = {EffectValue(*layers.policy.effect, build), SettingSource::Policy};
    } else {
        const FoundValue found = Find(layers, L"config", L"effect");
        settings.effect = {EffectValue(ParseDecimalInt(found.text.c_str()), build), found.source};
    }
    settings.smallBorder = SwitchSetting(layers, L"smallBorder", std::nullopt);
    settings.enabled = SwitchSetting(layers, L"enabled", layers.policy.enabled);
    settings.guard = SwitchSetting(layers, L"guard", layers.policy.guard);
    settings.tints[BothModes] = TintSetting(layers, TintSectionNames[BothModes]);
    settings.readTints[BothModes] = ReadTint(layers, TintSectionNames[BothModes]);
    for (int mode : {LightMode, DarkMode}) {
        const std::wstring_view section = TintSectionNames[mode];
        settings.ownTint[mode] =
            layers.user.HasSection(section) || layers.machine.HasSection(section);
        settings.tints[mode] =
            settings.ownTint[mode] ? TintSetting(layers, section) : settings.tints[BothModes];
        settings.readTints[mode] =
            settings.ownTint[mode] ? ReadTint(layers, section) : settings.readTints[BothModes];
    }
    for (const auto& [file, source] : {std::pair{&layers.machine, SettingSource::Machine},
                                       std::pair{&layers.user, SettingSource::User}}) {
        for (std::wstring& location : file->Values(L"exclude")) {
            if (!location.empty()) {
                settings.exclusions.push_back({std::move(location), source});
            }
        }
    }
    return settings;
}

std::wstring UserSettingsPath() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::wstring path = folder;
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    bool local = false;
    bool known = false;
    {
        const SharedLock lock(CheckedFolderLock);
        known = path == CheckedFolder;
        local = CheckedFolderIsLocal;
    }
    if (!known) {
        local = IsLocalFullPath(path + L"\\");
        const ExclusiveLock lock(CheckedFolderLock);
        CheckedFolder = path;
        CheckedFolderIsLocal = local;
    }
    if (!local) {
        return {};
    }
    return path + L"\\" + UserSettingsFolder + L"\\" + SettingsFileName;
}

SettingsLayers ReadSettingsLayers(const std::wstring& machinePath, const std::wstring& userPath) {
    SettingsLayers layers;
    if (!machinePath.empty()) {
        layers.machineStatus = layers.machine.Load(machinePath);
    }
    if (!userPath.empty()) {
        layers.userStatus = layers.user.Load(userPath, IniFile::Links::Refuse);
    }
    layers.policy = ReadPolicy();
    return layers;
}

}  // namespace Frostvane
