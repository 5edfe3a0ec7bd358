// The per-thread kept "Menu" theme, its watch of theme changes and its closing.
#include "paint/menu_theme.h"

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

// Each thread's kept theme sits in a fiber-local slot, whose callback closes it when the
// thread ends (thread notifications of the DLL are off) and, through FlsFree, at unload.
SRWLOCK slotLock = SRWLOCK_INIT;
std::atomic<DWORD> keptSlot{FLS_OUT_OF_INDEXES};

void WINAPI CloseKept(void* value) noexcept {
    delete static_cast<KeptTheme*>(value);
}

DWORD Slot() noexcept {
    DWORD slot = keptSlot.load(std::memory_order_acquire);
    if (slot != FLS_OUT_OF_INDEXES) {
        return slot;
    }
    const ExclusiveLock lock(slotLock);
    slot = keptSlot.load(std::memory_order_relaxed);
    if (slot == FLS_OUT_OF_INDEXES) {
        slot = FlsAlloc(CloseKept);
        keptSlot.store(slot, std::memory_order_release);
    }
    return slot;
}

// The calling thread's record, made on first use; null when no slot or memory is left.
KeptTheme* ThreadKept() noexcept {
    const DWORD slot = Slot();
    if (slot == FLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    auto* kept = static_cast<KeptTheme*>(FlsGetValue(slot));
    if (!kept) {
        kept = new (std::nothrow) KeptTheme;
        if (kept && !FlsSetValue(slot, kept)) {
            delete kept;
            kept = nullptr;
        }
    }
    return kept;
}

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
        const DWORD slot = keptSlot.load(std::memory_order_acquire);
        auto* kept =
            slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<KeptTheme*>(FlsGetValue(slot));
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
    KeptTheme* kept = ThreadKept();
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
    KeptTheme* kept = ThreadKept();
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
    const DWORD slot = keptSlot.load(std::memory_order_acquire);
    if (slot == FLS_OUT_OF_INDEXES) {
        return;
    }
    auto* kept = static_cast<KeptTheme*>(FlsGetValue(slot));
    if (kept) {
        kept->theme.reset();
        // The watch goes with the view: no subclass of the DLL outlives what it serves.
        if (kept->watched) {
            RemoveWindowSubclass(kept->watched, WatchProc, WatchId);
            kept->watched = nullptr;
        }
    }
}

void ReleaseAllMenuThemes() noexcept {
    const ExclusiveLock lock(slotLock);
    const DWORD slot = keptSlot.exchange(FLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (slot != FLS_OUT_OF_INDEXES) {
        FlsFree(slot);  // calls CloseKept for every thread's record
    }
}

}  // namespace Frostvane
