// The desktop's state that decides whether the compositor can show a folder window's
// backdrop, as it changes under open windows.
#pragma once

#include <windows.h>

namespace Frostvane {

struct DesktopState {
    bool highContrast = false;
    bool transparency = true;    // "Transparency effects" (EnableTransparency)
    bool batterySaver = false;   // battery saver, as the power notifications report it
    bool remoteSession = false;  // the session is shown through a remote connection

    // The compositor can show a backdrop: none of the states that make it drop one.
    bool AllowsBackdrop() const noexcept {
        return !highContrast && transparency && !batterySaver && !remoteSession;
    }
};

// Battery saver's power setting. The SDK in use does not declare it; the value is the one
// Microsoft's list of power setting GUIDs gives.
inline constexpr GUID PowerSavingStatus = {
    0xe00958c0, 0xc213, 0x4ace, {0xac, 0x77, 0xfe, 0xcc, 0xed, 0x2e, 0xee, 0xa5}};

// How battery saver is read: as the power notifications last reported it (GetSystemPowerStatus
// before any report), or from GetSystemPowerStatus now, for a window that had no watcher
// when a report may have been sent.
enum class PowerReading { AsLastReported, AskNow };

// Reads high contrast, transparency effects and the remote session now, battery saver as
// `reading` says, and stores whether they allow a backdrop in Settings.systemAllowsBackdrop.
DesktopState ReadDesktopState(PowerReading reading = PowerReading::AsLastReported) noexcept;
// A power setting's new value as WM_POWERBROADCAST carries it; true when it is one that
// decides the backdrop and was understood (then the state is stored as ReadDesktopState does).
bool NotePowerSetting(const GUID& setting, const void* data, DWORD size) noexcept;

}  // namespace Frostvane
