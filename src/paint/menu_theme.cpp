// The per-thread kept "Menu" theme, its watch of theme changes and its closing.
#include "paint/menu_theme.h"

#include "platform/fiber_local.h"
#include "platform/scoped.h"

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace Frostvane {

namespace {

// Moved by every change of what kept drawings rest on; a kept theme opened under another
// value is stale.
std::atomic<uint32_t> themeGeneration{1};

struct KeptTheme {
    UniqueTheme theme;
    uint32_t generation = 0;
    HWND watched = nullptr;  // the window whose theme changes this thread hears of
};

// Each thread's kept theme; closed when the thread ends and at unload.
FiberLocal<KeptTheme> ThreadKept;

constexpr UINT_PTR WatchId = 0x4D54;  // "MT"

// True for the messages after which text drawn with the theme may come out otherwise: the
// theme, the system colours, font smoothing, light or dark mode, the installed fonts and
// the window's DPI.
bool DrawingsMayChange(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    switch (message) {
        case WM_THEMECHANGED:
        case WM_SYSCOLORCHANGE:
        case WM_FONTCHANGE:
        case WM_DPICHANGED:
            return true;
        case WM_SETTINGCHANGE: {
            const auto* area = reinterpret_cast<const wchar_t*>(lParam);
            return wParam == SPI_SETFONTSMOOTHING || wParam == SPI_SETFONTSMOOTHINGTYPE ||
                   wParam == SPI_SETFONTSMOOTHINGCONTRAST ||
                   wParam == SPI_SETFONTSMOOTHINGORIENTATION ||
                   (area && lstrcmpiW(area, L"ImmersiveColorSet") == 0);
        }
        default:
            return false;
    }
}

LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                           UINT_PTR /*subclassId*/, DWORD_PTR /*refData*/) noexcept {
    if (DrawingsMayChange(message, wParam, lParam)) {
        NoteThemeChanged();
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, WatchProc, WatchId);
        KeptTheme* kept = ThreadKept.Find();
        if (kept && kept->watched == window) {
            kept->watched = nullptr;
        }
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// A window watched once is left alone; its subclass goes with it.
void Watch(HWND watch, KeptTheme* kept) noexcept {
    if (watch && (!kept || kept->watched != watch) &&
        SetWindowSubclass(watch, WatchProc, WatchId, 0) && kept) {
        kept->watched = watch;
    }
}

}  // namespace

MenuTheme::MenuTheme(HWND watch) noexcept {
    KeptTheme* kept = ThreadKept.Get();
    // The thread's first text may come before its folder window exists.
    Watch(watch, kept);
    if (!kept) {
        own_.reset(OpenThemeData(nullptr, L"Menu"));
        theme_ = own_.get();
        fresh_ = true;
        return;
    }
    const uint32_t generation = themeGeneration.load(std::memory_order_acquire);
    if (kept->theme && kept->generation == generation) {
        theme_ = kept->theme.get();
        return;
    }
    // The stale theme is closed before its successor opens.
    kept->theme.reset();
    kept->theme.reset(OpenThemeData(nullptr, L"Menu"));
    kept->generation = generation;
    theme_ = kept->theme.get();
    fresh_ = true;
}

bool MenuTheme::Renew() noexcept {
    if (fresh_) {
        return false;
    }
    KeptTheme* kept = ThreadKept.Get();
    if (!kept) {
        return false;
    }
    kept->theme.reset();
    kept->theme.reset(OpenThemeData(nullptr, L"Menu"));
    kept->generation = themeGeneration.load(std::memory_order_acquire);
    theme_ = kept->theme.get();
    fresh_ = true;
    return true;
}

void NoteThemeChanged() noexcept {
    themeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t ThemeGeneration() noexcept {
    return themeGeneration.load(std::memory_order_acquire);
}

void ReleaseThreadMenuTheme() noexcept {
    if (KeptTheme* kept = ThreadKept.Find()) {
        kept->theme.reset();
        // The watch goes with the view: no subclass of the DLL outlives what it serves.
        if (kept->watched) {
            RemoveWindowSubclass(kept->watched, WatchProc, WatchId);
            kept->watched = nullptr;
        }
    }
}

void ReleaseAllMenuThemes() noexcept {
    ThreadKept.FreeAll();
}

}  // namespace Frostvane
