#include "backdrop/backdrop.h"

#include <commctrl.h>
#include <dwmapi.h>

#include "platform/build.h"
#include "platform/settings_message.h"
#include "settings/settings.h"

#include <cwchar>

namespace Frostvane {

namespace {

SetWindowCompositionAttributeFn LookUpSetWindowCompositionAttribute() noexcept {
    // user32 is among the DLL's imports: loaded before it, and never unloaded while it is.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) {
        return nullptr;
    }
    return reinterpret_cast<SetWindowCompositionAttributeFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
}

constexpr uint32_t AccentPolicyAttribute = 19;
constexpr uint32_t AccentBlurBehind = 3;
constexpr uint32_t AccentAcrylicBlurBehind = 4;

// DWM window attributes, each set with a 4-byte value.
constexpr DWORD MicaAttribute = 1029;  // undocumented: BOOL, Mica material on or off
constexpr DWORD CaptionColorAttribute = 35;
constexpr DWORD SystemBackdropTypeAttribute = 38;
constexpr DWORD TransientWindowBackdrop = 3;  // the acrylic system backdrop
constexpr DWORD TabbedWindowBackdrop = 4;     // Mica Alt, the tabbed-window backdrop
constexpr int FirstTabbedBackdropBuild = 22621;

void SetAttribute(HWND window, DWORD attribute, DWORD value) noexcept {
    DwmSetWindowAttribute(window, attribute, &value, sizeof(value));
}

void SetAccent(HWND window, AccentPolicy policy) noexcept {
    CompositionAttributeData data{AccentPolicyAttribute, &policy, sizeof(policy)};
    SetWindowCompositionAttributePtr()(window, &data);
}

bool IsTinted(uint32_t color) noexcept {
    return (color >> 24) != 0;
}

// A rectangle that cannot be read counts as empty.
int WindowHeight(HWND window) noexcept {
    RECT rect;
    if (!GetWindowRect(window, &rect)) {
        return 0;
    }
    return rect.bottom - rect.top;
}

}  // namespace

SetWindowCompositionAttributeFn& SetWindowCompositionAttributePtr() noexcept {
    // Looked up at the first call, never by a static initialiser, which runs under the loader
    // lock.
    static SetWindowCompositionAttributeFn function = LookUpSetWindowCompositionAttribute();
    return function;
}

DpiFunctions UserDpiFunctions = LookUpDpiFunctions(GetModuleHandleW(L"user32.dll"));

DpiFunctions LookUpDpiFunctions(HMODULE user32) noexcept {
    DpiFunctions functions;
    if (!user32) {
        return functions;
    }
    functions.dpiForWindow = reinterpret_cast<decltype(functions.dpiForWindow)>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    functions.systemMetricForDpi = reinterpret_cast<decltype(functions.systemMetricForDpi)>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
    return functions;
}

UINT DpiFunctions::WindowDpi(HWND window) const noexcept {
    return dpiForWindow ? dpiForWindow(window) : USER_DEFAULT_SCREEN_DPI;
}

int DpiFunctions::SystemMetric(int index, UINT dpi) const noexcept {
    return systemMetricForDpi ? systemMetricForDpi(index, dpi) : GetSystemMetrics(index);
}

void SetAccentPolicy(HWND window, int mode, uint32_t color, bool tinted) noexcept {
    if (!SetWindowCompositionAttributePtr()) {
        return;
    }
    AccentPolicy policy{};
    policy.accentState = mode == 0 ? AccentBlurBehind : AccentAcrylicBlurBehind;
    if (tinted) {
        policy.accentFlags = 3;
        policy.gradientColor = color;
    } else if (mode == 1) {
        policy.accentFlags = 1;
        policy.gradientColor = 0x00FFFFFF;
    }
    SetAccent(window, policy);
}

void ExtendFrame(HWND window, int height) noexcept {
    MARGINS margins{0, 0, height, 0};
    if (IsTinted(Settings.blendColor.load()) && Settings.effect.load() == 1) {
        // A negative margin makes the whole window frame.
        const DpiFunctions& functions = UserDpiFunctions;
        margins = {-1, 0, functions.SystemMetric(SM_CYCAPTION, functions.WindowDpi(window)) + 10,
                   0};
    }
    DwmExtendFrameIntoClientArea(window, &margins);
    DwmFlush();
}

void ApplyBackdrop(HWND window) noexcept {
    const int build = WindowsBuild();
    int effect = Settings.effect.load();
    const uint32_t color = Settings.blendColor.load();
    const bool tinted = IsTinted(color);
    if (effect == 3 && build < FirstTabbedBackdropBuild) {
        effect = 2;  // Mica where the tabbed backdrop does not exist
    }

    if (build < Windows11Build) {
        SetAccentPolicy(window, effect, color, tinted);
        return;
    }
    if (build < ExtendedFrameBuild) {
        switch (effect) {
            case 0:
                SetAttribute(window, MicaAttribute, FALSE);
                SetAccentPolicy(window, 0, color, tinted);
                break;
            case 1:
                SetAttribute(window, MicaAttribute, FALSE);
                SetAccentPolicy(window, 1, color, tinted);
                SetAttribute(window, CaptionColorAttribute, color);
                break;
            case 2:
                // Mica is not offered on these builds: an untinted acrylic accent stands in.
                if (SetWindowCompositionAttributePtr()) {
                    SetAccent(window, {AccentAcrylicBlurBehind, 0, 0, 0});
                }
                break;
            default:
                break;
        }
        return;
    }
    ExtendFrame(window, WindowHeight(window));
    if (effect == 1) {
        SetAttribute(window, MicaAttribute, FALSE);
        DWM_BLURBEHIND blur{};
        blur.dwFlags = DWM_BB_ENABLE;
        blur.fEnable = TRUE;
        blur.hRgnBlur = nullptr;
        blur.fTransitionOnMaximized = FALSE;
        DwmEnableBlurBehindWindow(window, &blur);
        if (tinted) {
            if (SetWindowCompositionAttributePtr()) {
                SetAccent(window, {AccentAcrylicBlurBehind, 3, color, 0});
            }
        } else {
            SetAttribute(window, SystemBackdropTypeAttribute, TransientWindowBackdrop);
        }
    } else if (effect == 3) {
        SetAttribute(window, MicaAttribute, FALSE);
        SetAttribute(window, SystemBackdropTypeAttribute, TabbedWindowBackdrop);
    } else {
        SetAttribute(window, MicaAttribute, TRUE);
    }
}

void FollowSettings(HWND frame) noexcept {
    SetWindowSubclass(frame, SettingsSubclassProc, 0, Settings.generation.load());
}

LRESULT CALLBACK FrameSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR /*subclassId*/, DWORD_PTR /*refData*/) noexcept {
    switch (message) {
        case WM_SIZE:
            ExtendFrame(window, HIWORD(lParam));
            return DefSubclassProc(window, message, wParam, lParam);
        case WM_NCCALCSIZE: {
            if (!lParam) {
                break;
            }
            // The caption strip becomes client area, where the extended frame shows the backdrop.
            const DpiFunctions& functions = UserDpiFunctions;
            const UINT dpi = functions.WindowDpi(window);
            const int pad = functions.SystemMetric(SM_CXPADDEDBORDER, dpi);
            const int sides = functions.SystemMetric(SM_CXFRAME, dpi) + pad;
            const int bottom = functions.SystemMetric(SM_CYFRAME, dpi) + pad;
            RECT* rect = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                                : reinterpret_cast<RECT*>(lParam);
            rect->left += sides;
            rect->right -= sides;
            rect->bottom -= bottom;
            return 0;
        }
        case WM_ACTIVATE: {
            const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
            ExtendFrame(window, WindowHeight(window));
            return result;
        }
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK SettingsSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR subclassId, DWORD_PTR refData) noexcept {
    static const UINT SettingsChanged = RegisterWindowMessageW(SettingsChangedMessageName);
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    bool apply = false;
    // The settings program's word is only a prompt: the file is read as at an activation.
    if ((message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) ||
        (message == SettingsChanged && SettingsChanged != 0)) {
        ReloadSettingsIfChanged();
        apply = refData != Settings.generation.load();
    } else if (message == WM_SETTINGCHANGE && lParam &&
               wcsncmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet", 18) == 0) {
        ReadAppMode();
        apply = true;
    }
    if (apply) {
        // The generation shown is kept as the subclass's data.
        const uint32_t generation = Settings.generation.load();
        ApplyBackdrop(window);
        SetWindowSubclass(window, SettingsSubclassProc, subclassId, generation);
    }
    return result;
}

}  // namespace Frostvane
