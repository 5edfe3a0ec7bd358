// The settings read from config.ini beside the DLL, and the process's black brush.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

struct SettingsValues {
    std::atomic<int> effect{0};           // 0 blur, 1 acrylic, 2 Mica
    std::atomic<uint32_t> blendColor{0};  // tint 0xAABBGGRR; alpha 0 = untinted
    std::atomic<bool> smallBorder{true};  // thin window border (builds below 22000)
};

// Each field is stored whole, so a reader on another thread sees the old or the new value.
extern SettingsValues Settings;
extern std::atomic<HBRUSH> BlackBrush;  // solid RGB(0, 0, 0); null until the first load

void LoadSettings() noexcept;
std::wstring GetModuleDirectory();
std::wstring ReadIniString(const std::wstring& path, const std::wstring& section,
                           const std::wstring& key);
uint8_t ReadBlendChannel(const std::wstring& path, const std::wstring& key);

// Border width adjustment of builds below 22000.
void AdjustBorderWidth(bool smallBorder) noexcept;
void WriteBorderWidth(UINT dpi, const std::wstring& value) noexcept;
bool EnablePrivilege(const std::wstring& name) noexcept;
DWORD WINAPI ApplyMetricsThread(LPVOID metrics) noexcept;
