/*
 * Detours OpenThemeData and CloseThemeData so that a set holds the theme handles now open. The
 * detours forward to the real functions through saved trampolines and update the set under the
 * mutex that the count also takes. Handles opened before InstallThemeCount succeeds are not
 * counted.
 */
#include "theme_count.h"

#include <windows.h>
#include <uxtheme.h>

#include <mutex>
#include <set>

#include "hook_engine.h"

namespace {

decltype(&OpenThemeData) originalOpen = nullptr;
decltype(&CloseThemeData) originalClose = nullptr;

std::mutex themesLock;
// Being a set, this counts distinct handle values: one returned by two opens is held once, and the
// first close removes it.
std::set<HTHEME> openThemes;

HTHEME WINAPI CountedOpen(HWND window, LPCWSTR classes) {
    HTHEME theme = originalOpen(window, classes);
    if (theme) {
        std::lock_guard<std::mutex> hold(themesLock);
        openThemes.insert(theme);
    }
    return theme;
}

HRESULT WINAPI CountedClose(HTHEME theme) {
    {
        // The handle leaves the set before the real close, since afterwards another thread's open
        // could get the same value and its new entry would be erased.
        std::lock_guard<std::mutex> hold(themesLock);
        openThemes.erase(theme);
    }
    return originalClose(theme);
}

template <typename Fn>
bool Hook(HMODULE module, const char* name, Fn* detour, Fn** original) {
    void* target = reinterpret_cast<void*>(GetProcAddress(module, name));
    void* trampoline = nullptr;
    if (!target || MH_CreateHook(target, reinterpret_cast<void*>(detour), &trampoline) != MH_OK ||
        MH_EnableHook(target) != MH_OK) {
        return false;
    }
    *original = reinterpret_cast<Fn*>(trampoline);
    return true;
}

}  // namespace

bool InstallThemeCount() {
    const MH_STATUS status = MH_Initialize();
    HMODULE uxtheme = LoadLibraryW(L"uxtheme.dll");
    return (status == MH_OK || status == MH_ERROR_ALREADY_INITIALIZED) && uxtheme &&
           Hook(uxtheme, "OpenThemeData", CountedOpen, &originalOpen) &&
           Hook(uxtheme, "CloseThemeData", CountedClose, &originalClose);
}

long OpenThemeCount() {
    std::lock_guard<std::mutex> hold(themesLock);
    return static_cast<long>(openThemes.size());
}
