// The compositor backdrop of a folder window's frame, and the frame's subclass.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Frostvane {

struct AccentPolicy {
    uint32_t accentState;  // 3 blur-behind, 4 acrylic blur-behind
    uint32_t accentFlags;
    uint32_t gradientColor;  // 0xAABBGGRR
    uint32_t animationId;
};

struct CompositionAttributeData {
    uint32_t attribute;  // 19: accent policy
    void* data;
    uint32_t dataSize;
};

using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, CompositionAttributeData*);
// user32's undocumented export, fetched by name at the first call; null when it is missing.
SetWindowCompositionAttributeFn& SetWindowCompositionAttributePtr() noexcept;

// user32's per-DPI functions, which came with Windows 10 1607: looked up at run time, so that
// the DLL loads on earlier builds, where the answers are those of 96 DPI.
struct DpiFunctions {
    UINT(WINAPI* dpiForWindow)(HWND) = nullptr;            // GetDpiForWindow
    int(WINAPI* systemMetricForDpi)(int, UINT) = nullptr;  // GetSystemMetricsForDpi

    // The window's DPI; 96 without GetDpiForWindow.
    UINT WindowDpi(HWND window) const noexcept;
    // A system metric at `dpi`; without GetSystemMetricsForDpi, GetSystemMetrics' answer,
    // which is that of 96 DPI in a process of those builds that is not DPI-aware.
    int SystemMetric(int index, UINT dpi) const noexcept;
};
// Both functions as `user32` exports them; null where an export is missing.
DpiFunctions LookUpDpiFunctions(HMODULE user32) noexcept;
// The process's own, looked up when the DLL is mapped.
extern DpiFunctions UserDpiFunctions;

void SetAccentPolicy(HWND window, int mode, uint32_t color, bool tinted) noexcept;
void ExtendFrame(HWND window, int height) noexcept;
void ApplyBackdrop(HWND window) noexcept;
// Subclasses a folder window's frame so that it follows the settings: at an activation or the
// settings program's SettingsChangedMessageName message, a changed config.ini (one file-time
// read) and, at a change of app mode, the tint of the new mode; each applies the backdrop
// again.
void FollowSettings(HWND frame) noexcept;
LRESULT CALLBACK SettingsSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR subclassId, DWORD_PTR refData) noexcept;
LRESULT CALLBACK FrameSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR subclassId, DWORD_PTR refData) noexcept;

}  // namespace Frostvane
