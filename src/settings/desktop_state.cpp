// The desktop's state read where it is kept: SystemParametersInfo, the Personalize key,
// the system metrics, and the power notifications' last report.
#include "settings/desktop_state.h"

#include "settings/settings.h"

#include <atomic>
#include <cstring>

namespace Frostvane {

namespace {

constexpr wchar_t PersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Battery saver: unknown until first read, then what the last report said.
enum : int { SaverUnknown = -1, SaverOff = 0, SaverOn = 1 };
std::atomic<int> BatterySaver{SaverUnknown};

bool HighContrastOn() noexcept {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

bool TransparencyOn() noexcept {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, PersonalizeKey, L"EnableTransparency", RRF_RT_REG_DWORD,
                     nullptr, &value, &size) != ERROR_SUCCESS) {
        return true;
    }
    return value != 0;
}

// Battery saver as GetSystemPowerStatus tells it now.
int PowerStatusSaver() noexcept {
    // The byte after the battery percentage is SystemStatusFlag: 1 while battery saver is on
    // (the SDK in use still calls it Reserved1).
    SYSTEM_POWER_STATUS status{};
    return GetSystemPowerStatus(&status) && status.Reserved1 == 1 ? SaverOn : SaverOff;
}

bool BatterySaverOn(PowerReading reading) noexcept {
    if (reading == PowerReading::AskNow) {
        BatterySaver = PowerStatusSaver();
    } else if (BatterySaver.load() == SaverUnknown) {
        int expected = SaverUnknown;
        BatterySaver.compare_exchange_strong(expected, PowerStatusSaver());
    }
    return BatterySaver.load() == SaverOn;
}

}  // namespace

DesktopState ReadDesktopState(PowerReading reading) noexcept {
    DesktopState state;
    state.highContrast = HighContrastOn();
    state.transparency = TransparencyOn();
    state.batterySaver = BatterySaverOn(reading);
    state.remoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;
    Settings.systemAllowsBackdrop = state.AllowsBackdrop();
    return state;
}

bool NotePowerSetting(const GUID& setting, const void* data, DWORD size) noexcept {
    if (!data || size != sizeof(DWORD) ||
        std::memcmp(&setting, &PowerSavingStatus, sizeof(GUID)) != 0) {
        return false;
    }
    DWORD value = 0;
    std::memcpy(&value, data, sizeof(value));
    BatterySaver = value != 0 ? SaverOn : SaverOff;
    ReadDesktopState();
    return true;
}

}  // namespace Frostvane
