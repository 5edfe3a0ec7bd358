// The compositor backdrop of a folder window's frame, and the frame's subclass.
#pragma once

#include <windows.h>

#include "settings/settings.h"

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

// The accent of blur (state 3) or, for the other effects, acrylic (state 4), with the tint
// when it has one.
void SetAccentPolicy(HWND window, Effect effect, uint32_t tint) noexcept;
// The frame extended `height` pixels into the client area; a tinted acrylic backdrop makes the
// whole window frame.
void ExtendFrame(HWND window, int height, const BackdropChoice& backdrop) noexcept;
// Sets `backdrop`'s parts, first undoing those an earlier backdrop set on this window that
// this one does not set again: a new window gets only the calls its backdrop needs, and a
// changed one ends as a new window with the new backdrop.
void ApplyBackdrop(HWND window, const BackdropChoice& backdrop) noexcept;
// Undoes what the backdrops set on the window, margins included: the frame as Explorer made
// it.
void RemoveBackdrop(HWND window) noexcept;
// Forgets what the backdrops set on the window, which is being destroyed (its WM_NCDESTROY):
// the window's property list must be empty of ours by then.
void ForgetBackdrop(HWND window) noexcept;
// On builds with the extended frame: the caption strip as client area, and the extension
// kept up to date with the frame's size and activation.
LRESULT CALLBACK FrameSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR subclassId, DWORD_PTR refData) noexcept;

}  // namespace Frostvane
