#include "backdrop/backdrop.h"

#include <commctrl.h>
#include <dwmapi.h>

#include "platform/build.h"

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
constexpr uint32_t AccentDisabled = 0;
constexpr uint32_t AccentBlurBehind = 3;
constexpr uint32_t AccentAcrylicBlurBehind = 4;
// Accent flags (undocumented bits): those of a tinted accent, whose gradient colour is the
// tint, and those of an untinted acrylic one, whose gradient is a transparent white.
constexpr uint32_t TintedAccentFlags = 3;
constexpr uint32_t UntintedAcrylicAccentFlags = 1;
constexpr uint32_t TransparentWhite = 0x00FFFFFF;

// DWM window attributes, each set with a 4-byte value.
constexpr DWORD MicaAttribute = 1029;  // undocumented: BOOL, Mica material on or off
constexpr DWORD CaptionColorAttribute = 35;
constexpr DWORD DefaultCaptionColor = 0xFFFFFFFF;
constexpr DWORD SystemBackdropTypeAttribute = 38;
constexpr DWORD AutomaticBackdrop = 0;        // the system's choice: what a new window has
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

void SetBlurBehind(HWND window, bool enable) noexcept {
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE;
    blur.fEnable = enable ? TRUE : FALSE;
    blur.hRgnBlur = nullptr;
    blur.fTransitionOnMaximized = FALSE;
    DwmEnableBlurBehindWindow(window, &blur);
}

// The parts of a window's composition a backdrop may set, as bits.
enum BackdropPart : uintptr_t {
    AccentPart = 1,
    MicaPart = 2,
    CaptionColorPart = 4,
    BlurBehindPart = 8,
    BackdropTypePart = 16,
};

// What the backdrops of this module set on a window, kept with the window: the next
// backdrop undoes only those of them it does not set again, and a new window has none.
constexpr wchar_t AppliedProperty[] = L"Frostvane.Backdrop";

uintptr_t AppliedParts(HWND window) noexcept {
    return reinterpret_cast<uintptr_t>(GetPropW(window, AppliedProperty));
}

void StoreAppliedParts(HWND window, uintptr_t parts) noexcept {
    if (parts) {
        SetPropW(window, AppliedProperty, reinterpret_cast<HANDLE>(parts));
    } else {
        RemovePropW(window, AppliedProperty);
    }
}

// Each of `parts` back to what a new window has.
void UndoParts(HWND window, uintptr_t parts) noexcept {
    if ((parts & AccentPart) && SetWindowCompositionAttributePtr()) {
        SetAccent(window, {AccentDisabled, 0, 0, 0});
    }
    if (parts & MicaPart) {
        SetAttribute(window, MicaAttribute, FALSE);
    }
    if (parts & CaptionColorPart) {
        SetAttribute(window, CaptionColorAttribute, DefaultCaptionColor);
    }
    if (parts & BlurBehindPart) {
        SetBlurBehind(window, false);
    }
    if (parts & BackdropTypePart) {
        SetAttribute(window, SystemBackdropTypeAttribute, AutomaticBackdrop);
    }
}

// Sets the parts of one backdrop and notes which; with `Only::Plan`, notes them and calls
// nothing.
class PartSetter {
public:
    enum class Only { Plan, Set };
    PartSetter(HWND window, Only only) noexcept : window_(window), only_(only) {}

    void Accent(const AccentPolicy& policy) noexcept {
        if (!SetWindowCompositionAttributePtr()) {
            return;
        }
        parts_ |= AccentPart;
        if (only_ == Only::Set) {
            SetAccent(window_, policy);
        }
    }
    void Attribute(DWORD attribute, DWORD value) noexcept {
        parts_ |= attribute == MicaAttribute           ? MicaPart
                  : attribute == CaptionColorAttribute ? CaptionColorPart
                                                       : BackdropTypePart;
        if (only_ == Only::Set) {
            SetAttribute(window_, attribute, value);
        }
    }
    void BlurBehind() noexcept {
        parts_ |= BlurBehindPart;
        if (only_ == Only::Set) {
            SetBlurBehind(window_, true);
        }
    }
    uintptr_t Parts() const noexcept { return parts_; }

private:
    HWND window_;
    Only only_;
    uintptr_t parts_ = 0;
};

AccentPolicy AccentPolicyOf(Effect effect, uint32_t tint) noexcept {
    AccentPolicy policy{};
    policy.accentState = effect == Effect::Blur ? AccentBlurBehind : AccentAcrylicBlurBehind;
    if (BackdropChoice{effect, tint}.IsTinted()) {
        policy.accentFlags = TintedAccentFlags;
        policy.gradientColor = tint;
    } else if (effect == Effect::Acrylic) {
        policy.accentFlags = UntintedAcrylicAccentFlags;
        policy.gradientColor = TransparentWhite;
    }
    return policy;
}

// The parts of `effect` (Mica Alt already mapped for `build`) on `build`'s band.
void SetBackdropParts(PartSetter& set, int build, Effect effect,
                      const BackdropChoice& backdrop) noexcept {
    const uint32_t tint = backdrop.tint;
    if (build < Windows11Build) {
        set.Accent(AccentPolicyOf(effect, tint));
        return;
    }
    if (build < ExtendedFrameBuild) {
        switch (effect) {
            case Effect::Blur:
                set.Accent(AccentPolicyOf(Effect::Blur, tint));
                break;
            case Effect::Acrylic:
                set.Accent(AccentPolicyOf(Effect::Acrylic, tint));
                set.Attribute(CaptionColorAttribute, tint);
                break;
            case Effect::Mica:
                // Mica is not offered on these builds: an untinted acrylic accent stands in.
                set.Accent({AccentAcrylicBlurBehind, 0, 0, 0});
                break;
            default:
                break;
        }
        return;
    }
    if (effect == Effect::Acrylic) {
        set.BlurBehind();
        if (backdrop.IsTinted()) {
            set.Accent({AccentAcrylicBlurBehind, TintedAccentFlags, tint, 0});
        } else {
            set.Attribute(SystemBackdropTypeAttribute, TransientWindowBackdrop);
        }
    } else if (effect == Effect::MicaAlt) {
        set.Attribute(SystemBackdropTypeAttribute, TabbedWindowBackdrop);
    } else {
        set.Attribute(MicaAttribute, TRUE);
    }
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

void SetAccentPolicy(HWND window, Effect effect, uint32_t tint) noexcept {
    if (!SetWindowCompositionAttributePtr()) {
        return;
    }
    SetAccent(window, AccentPolicyOf(effect, tint));
}

void ExtendFrame(HWND window, int height, const BackdropChoice& backdrop) noexcept {
    MARGINS margins{0, 0, height, 0};
    if (backdrop.IsTinted() && backdrop.effect == Effect::Acrylic) {
        // A negative margin makes the whole window frame.
        const DpiFunctions& functions = UserDpiFunctions;
        margins = {-1, 0, functions.SystemMetric(SM_CYCAPTION, functions.WindowDpi(window)) + 10,
                   0};
    }
    DwmExtendFrameIntoClientArea(window, &margins);
    DwmFlush();
}

void ApplyBackdrop(HWND window, const BackdropChoice& backdrop) noexcept {
    const int build = WindowsBuild();
    Effect effect = backdrop.effect;
    if (effect == Effect::MicaAlt && build < FirstTabbedBackdropBuild) {
        effect = Effect::Mica;  // where the tabbed backdrop does not exist
    }
    PartSetter plan(window, PartSetter::Only::Plan);
    SetBackdropParts(plan, build, effect, backdrop);
    if (build >= ExtendedFrameBuild) {
        ExtendFrame(window, WindowHeight(window), backdrop);
    }
    // What an earlier backdrop set and this one does not set again; nothing on a new window.
    UndoParts(window, AppliedParts(window) & ~plan.Parts());
    PartSetter set(window, PartSetter::Only::Set);
    SetBackdropParts(set, build, effect, backdrop);
    StoreAppliedParts(window, set.Parts());
}

void RemoveBackdrop(HWND window) noexcept {
    UndoParts(window, AppliedParts(window));
    StoreAppliedParts(window, 0);
    if (WindowsBuild() >= ExtendedFrameBuild) {
        MARGINS margins{0, 0, 0, 0};
        DwmExtendFrameIntoClientArea(window, &margins);
        DwmFlush();
    }
}

void ForgetBackdrop(HWND window) noexcept {
    RemovePropW(window, AppliedProperty);
}

LRESULT CALLBACK FrameSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR subclassId, DWORD_PTR /*refData*/) noexcept {
    switch (message) {
        case WM_SIZE:
            ExtendFrame(window, HIWORD(lParam), CurrentBackdrop());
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
            ExtendFrame(window, WindowHeight(window), CurrentBackdrop());
            return result;
        }
        case WM_NCDESTROY:
            // No later message of the window may reach this procedure, also after the DLL
            // has gone.
            RemoveWindowSubclass(window, FrameSubclassProc, subclassId);
            ForgetBackdrop(window);
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace Frostvane
