// The fixed table of the fifteen functions that are redirected to detours, in install order.
#pragma once

#include <windows.h>

#include <string>
#include <type_traits>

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

// The type a detour of a function of type Fn must have: the same signature, noexcept.
template <typename Fn>
struct DetourOf;
template <typename R, typename... Args>
struct DetourOf<R(Args...)> {
    using type = R(Args...) noexcept;
};

struct HookEntry {
    std::wstring moduleName;           // used only when byName
    const char* exportName = nullptr;  // used only when byName
    bool byName = false;
    bool created = false;    // the engine accepted the hook
    void* target = nullptr;  // entry of the redirected function
    void* detour = nullptr;
    void* trampoline = nullptr;  // filled by the engine at creation

    HookEntry(void* target, void* detour) noexcept : target(target), detour(detour) {}
    // A row of the table: the detour must have exactly the hooked function's type.
    template <typename Target, typename Detour>
    HookEntry(Target* target, Detour* detour) noexcept
        : target(reinterpret_cast<void*>(target)), detour(reinterpret_cast<void*>(detour)) {
        static_assert(std::is_function_v<Target>);
        static_assert(std::is_same_v<Detour, typename DetourOf<Target>::type>,
                      "a detour has exactly the hooked function's signature and is noexcept");
    }
    HookEntry(const HookEntry&) = delete;
    HookEntry& operator=(const HookEntry&) = delete;
    ~HookEntry();
};

extern HookEntry HookTable[HookCount];
extern int hookCounter;

void InstallHooks() noexcept;
void ReportHookFailure() noexcept;

// The unhooked form of a row's function: its trampoline, or the function itself when the
// engine refused the row. `signature` only gives the type:
//     Unhooked(HookFillRect, ::FillRect)(dc, rect, brush)
template <typename Fn>
inline Fn* Unhooked(HookIndex index, Fn* /*signature*/) noexcept {
    const HookEntry& row = HookTable[index];
    return reinterpret_cast<Fn*>(row.trampoline ? row.trampoline : row.target);
}
