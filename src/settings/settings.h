// The settings in force (settings_layers.h: the policy, the user's config.ini, the machine's
// beside the DLL), and the desktop's state that decides whether folder windows are restyled.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace Frostvane {

// The backdrop material; the numbers are those of config.ini's `effect`.
enum class Effect : int { Blur = 0, Acrylic = 1, Mica = 2, MicaAlt = 3 };

// What one backdrop is applied with, read once so that every call of it agrees.
struct BackdropChoice {
    Effect effect = Effect::Blur;
    uint32_t tint = 0;  // 0xAABBGGRR; alpha 0 = untinted

    bool IsTinted() const noexcept { return (tint >> 24) != 0; }
};

struct SettingsValues {
    std::atomic<Effect> effect{Effect::Blur};
    std::atomic<uint32_t> blendColor{
        0};  // tint 0xAABBGGRR of the present app mode; alpha 0 = untinted
    std::atomic<uint32_t> lightColor{0};  // [blend.light], or [blend] without it
    std::atomic<uint32_t> darkColor{0};   // [blend.dark], or [blend] without it
    std::atomic<bool> smallBorder{true};  // thin window border (builds below 22000)
    std::atomic<bool> enabled{true};      // [config] enabled
    std::atomic<bool> guard{true};        // [config] guard: the crash-loop guard may hold back
    std::atomic<bool> darkMode{false};    // the user's apps are in dark mode
    // Nothing of the desktop's state keeps the compositor from showing a backdrop (see
    // desktop_state.h): a backdrop can carry black windows.
    std::atomic<bool> systemAllowsBackdrop{true};
    // Raised whenever effect or blendColor changes, so that a frame can tell whether it
    // shows the latest.
    std::atomic<uint32_t> generation{0};
};

// Each field is stored whole, so a reader on another thread sees the old or the new value.
extern SettingsValues Settings;

// The effect and the tint of the present app mode, as they are now.
BackdropChoice CurrentBackdrop() noexcept;

// Reads the settings in force and the desktop's state into Settings, makes the black brush,
// then adjusts the border width.
void LoadSettings() noexcept;
// The same without the border width; false when memory ran out on the way.
bool ReadSettings() noexcept;
// One read of each file's last-write time and of the policy; reads the settings again when
// any moved since the last read. True when it read them.
bool ReloadSettingsIfChanged() noexcept;
// AppsUseLightTheme into darkMode, and blendColor from the tint of that mode.
void ReadAppMode() noexcept;
// Folder windows opened now are restyled: enabled, and the desktop allows a backdrop.
bool FolderWindowsAreRestyled() noexcept;
// A location that keeps Explorer's own colours: the Control Panel, or one that contains a
// location of [exclude]. Takes no allocation and touches no disk.
bool LocationIsExcluded(std::wstring_view location) noexcept;
// Moves whenever the [exclude] list changes (never 0), so that an answer of
// LocationIsExcluded can be kept until then.
uint32_t ExclusionsGeneration() noexcept;

// The machine's config.ini, beside the DLL.
std::wstring SettingsFilePath();
std::wstring ReadIniString(const std::wstring& path, const std::wstring& section,
                           const std::wstring& key);

}  // namespace Frostvane
