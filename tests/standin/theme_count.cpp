/*
 * MinHook detours on uxtheme's open and close exports keep a set of live handles, under one lock
 * because they run on whichever thread calls; a handle opened before InstallThemeCount is not in
 * it.
 */
#include "theme_count.h"

#include <windows.h>
#include <uxtheme.h>

#include <mutex>
#include <set>

#include "export_hook.h"
#include "srw_mutex.h"

namespace {

decltype(&OpenThemeData) originalOpen = nullptr;
decltype(&CloseThemeData) originalClose = nullptr;

SrwMutex themesLock;
std::set<HTHEME> openThemes;

HTHEME WINAPI CountedOpen(HWND window, LPCWSTR classes) {
    HTHEME theme = originalOpen(window, classes);
    if (theme) {
        std::lock_guard<SrwMutex> hold(themesLock);
        openThemes.insert(theme);
    }
    return theme;
}

HRESULT WINAPI CountedClose(HTHEME theme) {
    {
        // The handle leaves the set before the real close: once closed, its value may be handed to
        // another thread's open, and a later erase would drop that new entry.
        std::lock_guard<SrwMutex> hold(themesLock);
        openThemes.erase(theme);
    }
    return originalClose(theme);
}

}  // namespace

bool InstallThemeCount() {
    const MH_STATUS status = MH_Initialize();
    HMODULE uxtheme = LoadLibraryW(L"uxtheme.dll");
    return (status == MH_OK || status == MH_ERROR_ALREADY_INITIALIZED) && uxtheme &&
           HookExport(uxtheme, "OpenThemeData", &CountedOpen, &originalOpen) &&
           HookExport(uxtheme, "CloseThemeData", &CountedClose, &originalClose);
}

long OpenThemeCount() {
    std::lock_guard<SrwMutex> hold(themesLock);
    return static_cast<long>(openThemes.size());
}
