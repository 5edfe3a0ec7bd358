// The DPI scaling of the ribbon's bar lengths.
#include "paint/dpi_scaling.h"

#include "platform/scoped.h"

#include <cmath>

namespace Frostvane {

namespace {

using WindowDpiFn = UINT(WINAPI*)(HWND);

// user32 exports its window-DPI getter under an ordinal only; it may be missing.
WindowDpiFn WindowDpiGetter() noexcept {
    // Looked up on the first call only; a null result is kept too, so later calls go on using the
    // screen's DPI.
    static const WindowDpiFn getter = reinterpret_cast<WindowDpiFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"User32"), MAKEINTRESOURCEA(2707))));
    return getter;
}

}  // namespace

int ScaleLengthForDpi(UINT dpi, int value, DpiRounding rounding) noexcept {
    // A DPI below 96, 0 included, counts as 100%, so a length never shrinks here.
    const float scale = std::fmax(1.0f, static_cast<float>(dpi) / 96.0f);
    if (scale == 1.0f) {
        return value;
    }
    const float scaled = static_cast<float>(value) * scale;
    const int rounded = static_cast<int>(std::lround(scaled));  // halves away from zero
    if (rounding == DpiRounding::Exact) {
        return rounded;
    }
    if (rounding == DpiRounding::LessEdge) {
        // At 144 DPI a value of 10 gives 15, less lround(2.25) = 2, so 13.
        return rounded - static_cast<int>(std::lround(1.5f * scale));
    }
    // The exact comparison holds because 192 / 96 is exactly 2 in float; a value of 10 gives 22.
    if (scale == 2.0f) {
        return rounded + 2;
    }
    // At 120 DPI a value of 10 scales to 12.5, rounds to 13 and gives 12; at 168 DPI (1.75) it
    // stays 18.
    if (scale < 1.7f) {
        return rounded - 1;
    }
    return rounded;
}

int ScaleForDpi(HWND window, int value, DpiRounding rounding) noexcept {
    UINT dpi;
    if (WindowDpiFn getter = WindowDpiGetter()) {
        dpi = getter(window);
    } else {
        const ScreenDC screen{GetDC(nullptr)};
        // The vertical DPI of the whole screen stands in here, whatever `window` is.
        dpi = static_cast<UINT>(GetDeviceCaps(screen.get(), LOGPIXELSY));
    }
    return ScaleLengthForDpi(dpi, value, rounding);
}

}  // namespace Frostvane
