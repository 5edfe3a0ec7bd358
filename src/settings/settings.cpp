// config.ini beside the DLL, read again at every object creation.
#include "settings/settings.h"

#include "platform/black_brush.h"
#include "platform/build.h"
#include "platform/module.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "settings/border_width.h"

#include <memory>
#include <new>

namespace Frostvane {

SettingsValues Settings;

std::wstring ReadIniString(const std::wstring& path, const std::wstring& section,
                           const std::wstring& key) {
    WIN32_FIND_DATAW found;
    if (!UniqueFind(FindFirstFileW(path.c_str(), &found))) {
        return {};
    }

    const UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) {
        return {};
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) {
        return {};
    }
    // One character per byte of the file, so no value can be cut short. A file whose size
    // does not fit the profile call's count, or a buffer that cannot be had, reads as absent.
    if (static_cast<unsigned long long>(size.QuadPart) >= MAXDWORD) {
        return {};
    }
    const DWORD length = static_cast<DWORD>(size.QuadPart);
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[length]());
    if (!buffer) {
        return {};
    }
    GetPrivateProfileStringW(section.c_str(), key.c_str(), nullptr, buffer.get(), length,
                             path.c_str());
    buffer[length - 1] = L'\0';
    return buffer.get();
}

uint8_t ReadBlendChannel(const std::wstring& path, const std::wstring& key) {
    const int value = ParseDecimalInt(ReadIniString(path, L"blend", key).c_str());
    if (value > 255) {
        return 255;
    }
    if (value < 0) {
        return 0;
    }
    return static_cast<uint8_t>(value);
}

void LoadSettings() noexcept {
    SolidBlackBrush();
    bool smallBorder = true;
    try {
        // Without the DLL's whole path there is no folder to look in: the defaults apply.
        const std::wstring directory = GetModuleDirectory();
        const std::wstring path = directory.empty() ? directory : directory + L"\\config.ini";

        int effect = ParseDecimalInt(ReadIniString(path, L"config", L"effect").c_str());
        if (effect != 1 && effect != 2) {
            effect = WindowsBuild() > Windows11Build ? 1 : 0;
        }
        Settings.effect = effect;

        const uint32_t a = ReadBlendChannel(path, L"a");
        const uint32_t b = ReadBlendChannel(path, L"b");
        const uint32_t g = ReadBlendChannel(path, L"g");
        const uint32_t r = ReadBlendChannel(path, L"r");
        uint32_t color = a << 24 | b << 16 | g << 8 | r;
        // A pure white or pure black tint is never stored.
        if (r == 255 && g == 255 && b == 255) {
            color = (color & 0xFF000000u) | 0xF9F9F9u;
        } else if (r == 0 && g == 0 && b == 0) {
            color = (color & 0xFF000000u) | 0x282828u;
        }
        Settings.blendColor = color;

        smallBorder = ReadIniString(path, L"config", L"smallBorder") != L"false";
        Settings.smallBorder = smallBorder;
    } catch (...) {
        // Out of memory for a path or a value: the settings read so far stay.
        return;
    }
    AdjustBorderWidth(smallBorder);
}

}  // namespace Frostvane
