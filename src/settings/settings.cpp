// config.ini beside the DLL, read again at every object creation.
#include "settings/settings.h"

#include "host/module_state.h"

#include <climits>
#include <memory>
#include <new>

SettingsValues Settings;
std::atomic<HBRUSH> BlackBrush{nullptr};

namespace {

INIT_ONCE BlackBrushOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateBlackBrush(PINIT_ONCE, PVOID, PVOID*) noexcept {
    BlackBrush = CreateSolidBrush(RGB(0, 0, 0));
    return TRUE;
}

bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Closes a Win32 handle at scope end.
struct FileHandle {
    HANDLE handle;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

}  // namespace

int ParseDecimalInt(const wchar_t* text) noexcept {
    while (IsBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == L'+' || *text == L'-') {
        negative = *text == L'-';
        ++text;
    }
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // keeps the sum bounded
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::wstring DirectoryOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring GetModuleDirectory() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(ModuleHandle, path, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';
    return DirectoryOf(path);
}

std::wstring ReadIniString(const std::wstring& path, const std::wstring& section,
                           const std::wstring& key) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return {};
    }
    FindClose(search);

    const FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.handle, &size) || size.QuadPart <= 0) {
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
    InitOnceExecuteOnce(&BlackBrushOnce, CreateBlackBrush, nullptr, nullptr);
    bool smallBorder = true;
    try {
        const std::wstring path = GetModuleDirectory() + L"\\config.ini";

        int effect = ParseDecimalInt(ReadIniString(path, L"config", L"effect").c_str());
        if (effect != 1 && effect != 2) {
            effect = BuildNumber > 22000 ? 1 : 0;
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
