// The settings read from config.ini beside the DLL.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Frostvane {

struct SettingsValues {
    std::atomic<int> effect{0};           // 0 blur, 1 acrylic, 2 Mica
    std::atomic<uint32_t> blendColor{0};  // tint 0xAABBGGRR; alpha 0 = untinted
    std::atomic<bool> smallBorder{true};  // thin window border (builds below 22000)
};

// Each field is stored whole, so a reader on another thread sees the old or the new value.
extern SettingsValues Settings;

// Reads config.ini into Settings, makes the black brush, then adjusts the border width.
void LoadSettings() noexcept;
std::wstring ReadIniString(const std::wstring& path, const std::wstring& section,
                           const std::wstring& key);
uint8_t ReadBlendChannel(const std::wstring& path, const std::wstring& key);

}  // namespace Frostvane
