// The fixed table of the fifteen functions that are redirected to detours, in install order:
// its index, its types, installing it and calling a row's function unhooked.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <type_traits>

namespace Frostvane {

enum HookIndex : int {
    HookCreateWindowExW = 0,
    HookDestroyWindow = 1,
    HookBeginPaint = 2,
    HookEndPaint = 3,
    HookFillRect = 4,
    HookDrawTextW = 5,
    HookDrawTextExW = 6,
    HookExtTextOutW = 7,
    HookCreateCompatibleDC = 8,
    HookGetThemeColor = 9,
    HookDrawThemeText = 10,
    HookDrawThemeTextEx = 11,
    HookDrawThemeBackground = 12,
    HookDrawThemeBackgroundEx = 13,
    HookPatBlt = 14,
    HookCount = 15,
};

// The type of the function each row hooks: the one place that both the row and
// Unhooked<>() take it from.
template <HookIndex Index>
struct HookedFunction;
#define FROSTVANE_HOOKED_FUNCTION(index, function) \
    template <>                                    \
    struct HookedFunction<index> {                 \
        using type = decltype(function);           \
    }
FROSTVANE_HOOKED_FUNCTION(HookCreateWindowExW, ::CreateWindowExW);
FROSTVANE_HOOKED_FUNCTION(HookDestroyWindow, ::DestroyWindow);
FROSTVANE_HOOKED_FUNCTION(HookBeginPaint, ::BeginPaint);
FROSTVANE_HOOKED_FUNCTION(HookEndPaint, ::EndPaint);
FROSTVANE_HOOKED_FUNCTION(HookFillRect, ::FillRect);
FROSTVANE_HOOKED_FUNCTION(HookDrawTextW, ::DrawTextW);
FROSTVANE_HOOKED_FUNCTION(HookDrawTextExW, ::DrawTextExW);
FROSTVANE_HOOKED_FUNCTION(HookExtTextOutW, ::ExtTextOutW);
FROSTVANE_HOOKED_FUNCTION(HookCreateCompatibleDC, ::CreateCompatibleDC);
FROSTVANE_HOOKED_FUNCTION(HookGetThemeColor, ::GetThemeColor);
FROSTVANE_HOOKED_FUNCTION(HookDrawThemeText, ::DrawThemeText);
FROSTVANE_HOOKED_FUNCTION(HookDrawThemeTextEx, ::DrawThemeTextEx);
FROSTVANE_HOOKED_FUNCTION(HookDrawThemeBackground, ::DrawThemeBackground);
FROSTVANE_HOOKED_FUNCTION(HookDrawThemeBackgroundEx, ::DrawThemeBackgroundEx);
FROSTVANE_HOOKED_FUNCTION(HookPatBlt, ::PatBlt);
#undef FROSTVANE_HOOKED_FUNCTION

// The type a detour of a function of type Fn must have: the same signature, noexcept.
template <typename Fn>
struct DetourOf;
template <typename R, typename... Args>
struct DetourOf<R(Args...)> {
    using type = R(Args...) noexcept;
};

struct HookEntry {
    void* target = nullptr;  // entry of the redirected function
    void* detour = nullptr;
    void* trampoline = nullptr;  // filled by the engine at creation
    bool created = false;        // the engine accepted the hook

    // The row of `Index`: its target has the type that the index names, and its detour
    // exactly that signature, noexcept.
    template <HookIndex Index, typename Target, typename Detour>
    static HookEntry Row(Target* target, Detour* detour) noexcept {
        static_assert(std::is_same_v<Target, typename HookedFunction<Index>::type>,
                      "a row hooks the function that its index names");
        static_assert(std::is_same_v<Detour, typename DetourOf<Target>::type>,
                      "a detour has exactly the hooked function's signature and is noexcept");
        return HookEntry{reinterpret_cast<void*>(target), reinterpret_cast<void*>(detour)};
    }
};

// Defined by the program that links the detours, with one row per index in index order.
extern HookEntry HookTable[HookCount];
extern int hookCounter;  // rows that InstallHooks has tried so far

// Creates every row's hook in order; a row the engine refuses stays without `created`.
// Enabling them, and reporting the refused rows, is the caller's.
void InstallHooks() noexcept;
// The message box of each row InstallHooks left without a hook, in index order.
void ReportRefusedHooks() noexcept;
// Takes every hook down and shuts the engine, at process detach: each row is then its
// function unhooked.
void UninstallHooks() noexcept;
// The message box of a row the engine refused, naming its index.
void ReportHookFailure(const HookEntry& row) noexcept;

// The unhooked form of a row's function, whatever its type: its trampoline, or the function
// itself when the engine refused the row.
inline void* UnhookedAddress(HookIndex index) noexcept {
    const HookEntry& row = HookTable[index];
    return row.trampoline ? row.trampoline : row.target;
}

// The same with the hooked function's own type:
//     Unhooked<HookFillRect>()(dc, rect, brush)
template <HookIndex Index>
inline typename HookedFunction<Index>::type* Unhooked() noexcept {
    return reinterpret_cast<typename HookedFunction<Index>::type*>(UnhookedAddress(Index));
}

}  // namespace Frostvane
