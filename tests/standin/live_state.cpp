// The state behind each change, and the message Windows sends with it.
#include "live_state.h"

#include <wtsapi32.h>

#include "config_file.h"
#include "log.h"
#include "wine_fidelity.h"

namespace {

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Battery saver's power setting, from Microsoft's list of power setting GUIDs.
constexpr GUID kPowerSavingStatus = {
    0xe00958c0, 0xc213, 0x4ace, {0xac, 0x77, 0xfe, 0xcc, 0xed, 0x2e, 0xee, 0xa5}};

bool transparencySaved = false;
bool transparencyExisted = false;
DWORD transparencyBefore = 1;
bool contrastChanged = false;

void SetTransparency(DWORD value) {
    if (!transparencySaved) {
        DWORD size = sizeof(transparencyBefore);
        transparencyExisted =
            RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency", RRF_RT_REG_DWORD,
                         nullptr, &transparencyBefore, &size) == ERROR_SUCCESS;
        transparencySaved = true;
    }
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency", REG_DWORD, &value,
                    sizeof(value));
}

bool SetHighContrast(bool on) {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
    contrast.dwFlags = on ? (contrast.dwFlags | HCF_HIGHCONTRASTON)
                          : (contrast.dwFlags & ~DWORD(HCF_HIGHCONTRASTON));
    contrastChanged = true;
    return SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0) != FALSE;
}

struct PowerSetting {
    POWERBROADCAST_SETTING head;
    BYTE rest[sizeof(DWORD)];
};

}  // namespace

bool ApplyLiveChange(const std::wstring& change, HWND frame) {
    const size_t equals = change.find(L'=');
    const std::wstring name = change.substr(0, equals);
    const bool on = equals != std::wstring::npos && change.substr(equals + 1) == L"1";
    bool done = true;
    // What the frame does with the message is logged between these two lines.
    LogLine(L"live begin change=%ls", change.c_str());
    if (name == L"transparency") {
        SetTransparency(on ? 1 : 0);
        SendMessageW(frame, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    } else if (name == L"contrast") {
        done = SetHighContrast(on);
        SendMessageW(frame, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    } else if (name == L"battery") {
        PowerSetting setting{};
        setting.head.PowerSetting = kPowerSavingStatus;
        setting.head.DataLength = sizeof(DWORD);
        const DWORD value = on ? 1 : 0;
        memcpy(setting.head.Data, &value, sizeof(value));
        SendMessageW(frame, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                     reinterpret_cast<LPARAM>(&setting));
    } else if (name == L"remote") {
        FidelitySetRemoteSession(on);
        SendMessageW(frame, WM_WTSSESSION_CHANGE, on ? WTS_REMOTE_CONNECT : WTS_CONSOLE_CONNECT, 1);
    } else if (name == L"enabled") {
        WriteConfigText(on ? "[config]\r\nenabled=true\r\n" : "[config]\r\nenabled=false\r\n");
        SendMessageW(frame, RegisterWindowMessageW(L"Frostvane.SettingsChanged"), 0, 0);
    } else if (name == L"composition") {
        SendMessageW(frame, WM_DWMCOMPOSITIONCHANGED, 0, 0);
    } else if (name == L"theme") {
        SendMessageW(frame, WM_THEMECHANGED, 0, 0);
    } else if (name == L"dpi") {
        RECT rect;
        GetWindowRect(frame, &rect);
        SendMessageW(frame, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&rect));
    } else {
        done = false;
    }
    LogLine(L"live change=%ls done=%d", change.c_str(), done ? 1 : 0);
    return done;
}

void RestoreLiveState() {
    if (transparencySaved) {
        if (transparencyExisted) {
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency", REG_DWORD,
                            &transparencyBefore, sizeof(transparencyBefore));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency");
        }
        transparencySaved = false;
    }
    if (contrastChanged) {
        SetHighContrast(false);
        contrastChanged = false;
    }
    FidelitySetRemoteSession(FALSE);
}
