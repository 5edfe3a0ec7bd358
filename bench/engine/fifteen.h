// The fifteen functions the hook table hooks, each created with a pass-through detour.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include "hook_engine.h"

namespace engine_bench {

inline void* Fifteen[15] = {};

template <int Index, typename Fn>
struct Pass;
template <int Index, typename R, typename... Args>
struct Pass<Index, R(Args...)> {
    static inline void* trampoline = nullptr;
    static R WINAPI Detour(Args... args) noexcept {
        return reinterpret_cast<R(WINAPI*)(Args...)>(trampoline)(args...);
    }
};

template <int Index, typename Fn>
bool Create(Fn* target) {
    Fifteen[Index] = reinterpret_cast<void*>(target);
    return MH_CreateHook(reinterpret_cast<void*>(target),
                         reinterpret_cast<void*>(&Pass<Index, Fn>::Detour),
                         &Pass<Index, Fn>::trampoline) == MH_OK;
}

inline bool CreateFifteen() {
    auto* drawThemeBackgroundEx =
        reinterpret_cast<decltype(DrawThemeBackgroundEx)*>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"uxtheme.dll"), "DrawThemeBackgroundEx")));
    return Create<0>(&CreateWindowExW) && Create<1>(&DestroyWindow) && Create<2>(&BeginPaint) &&
           Create<3>(&EndPaint) && Create<4>(&FillRect) && Create<5>(&DrawTextW) &&
           Create<6>(&DrawTextExW) && Create<7>(&ExtTextOutW) && Create<8>(&CreateCompatibleDC) &&
           Create<9>(&GetThemeColor) && Create<10>(&DrawThemeText) &&
           Create<11>(&DrawThemeTextEx) && Create<12>(&DrawThemeBackground) &&
           Create<13>(drawThemeBackgroundEx) && Create<14>(&PatBlt);
}

inline bool RemoveFifteen() {
    bool ok = true;
    for (void* target : Fifteen) {
        ok = MH_RemoveHook(target) == MH_OK && ok;
    }
    return ok;
}

inline double Now() {
    static const double Frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / Frequency;
}

}  // namespace engine_bench
