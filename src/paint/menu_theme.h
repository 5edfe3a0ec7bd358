// The "Menu" theme that redirected text is composited with, opened once per thread and
// kept: opening and closing a theme costs about as much as the drawing it serves. A kept
// theme is opened again after a theme change, and closed when its thread's last folder
// view goes, when the thread ends and when the DLL is unloaded.
#pragma once

#include "platform/scoped.h"

#include <windows.h>
#include <uxtheme.h>

#include <cstdint>

namespace Frostvane {

// The calling thread's "Menu" theme for one drawing: the kept one, or one opened for this
// drawing alone (and closed with the object) when none can be kept.
class MenuTheme {
public:
    // `watch`, when not null, is a window of the calling thread whose WM_THEMECHANGED (and
    // the other messages NoteThemeChanged names) tells every thread that its kept theme is
    // stale.
    explicit MenuTheme(HWND watch) noexcept;
    MenuTheme(const MenuTheme&) = delete;
    MenuTheme& operator=(const MenuTheme&) = delete;

    HTHEME get() const noexcept { return theme_; }
    // A drawing with the theme failed, and a kept theme may have gone stale: opens it
    // afresh. False when the theme was opened for this drawing already.
    bool Renew() noexcept;

private:
    HTHEME theme_ = nullptr;
    UniqueTheme own_;  // the theme of this drawing alone, when none could be kept
    bool fresh_ = false;
};

// The theme changed, or something else that text drawn with it rests on (the system
// colours, font smoothing, light or dark mode, the fonts, the DPI; the watched window hears
// of them all): every thread opens its theme again at its next drawing.
void NoteThemeChanged() noexcept;
// Moved by each NoteThemeChanged: what was drawn under another value may be stale.
uint32_t ThemeGeneration() noexcept;
// The calling thread's last folder view went: its theme is closed.
void ReleaseThreadMenuTheme() noexcept;
// The DLL is unloading: every thread's theme is closed.
void ReleaseAllMenuThemes() noexcept;

}  // namespace Frostvane
