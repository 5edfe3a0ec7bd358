// Edit boxes of folder windows made layered at full alpha, so that the backdrop's black does
// not show through their text.
#pragma once

#include <windows.h>

namespace Frostvane {

inline void MakeLayered(HWND window) noexcept {
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
}

}  // namespace Frostvane
