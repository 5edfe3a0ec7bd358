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
// Leading white space, an optional sign, then decimal digits up to the first other character;
// 0 without digits; saturates at the 32-bit limits.
int ParseDecimalInt(const wchar_t* text) noexcept;
// The directory part of a module path: everything before its last backslash, or the whole
// path when it has none.
std::wstring DirectoryOf(const std::wstring& path);

// Border width adjustment of builds below 22000.
void AdjustBorderWidth(bool smallBorder) noexcept;
void WriteBorderWidth(UINT dpi, const std::wstring& value) noexcept;
bool EnablePrivilege(const std::wstring& name) noexcept;
DWORD WINAPI ApplyMetricsThread(LPVOID metrics) noexcept;
