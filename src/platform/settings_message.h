// The window message that tells Explorer's open folder windows to read config.ini again now.
#pragma once

namespace Frostvane {

// Registered with RegisterWindowMessageW and broadcast by the settings program after it has
// written config.ini. The message carries nothing: a window that gets it reads the file again
// with the bounded reader, exactly as at an activation, so a forged message costs one read.
inline constexpr wchar_t SettingsChangedMessageName[] = L"Frostvane.SettingsChanged";

}  // namespace Frostvane
