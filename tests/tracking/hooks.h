// Test support: the project's detours hooked on their own rows with the project's engine,
// and recorders hooked on the composition and DWM calls, which Wine accepts without drawing.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "hook/hook_table.h"

// Creates and enables the hooks of the given rows (once per row per process), so that the
// real functions run the detours and the detours reach them through their trampolines.
bool HookRows(std::initializer_list<Frostvane::HookIndex> rows);

// Hooks SetWindowCompositionAttribute, DwmSetWindowAttribute, DwmExtendFrameIntoClientArea,
// DwmEnableBlurBehindWindow and DwmFlush with recorders (once per process).
bool HookBackdropCalls();

// Records, as text, the backdrop calls made on the calling thread while it lives, e.g.
// "accent 4 3 80282828 0", "attribute 1029 1", "extend 0 0 500 0", "blur 1 1 0 0", "flush";
// Note() adds lines of the test's own.
class BackdropLog {
public:
    BackdropLog();
    ~BackdropLog();
    BackdropLog(const BackdropLog&) = delete;
    BackdropLog& operator=(const BackdropLog&) = delete;

    std::vector<std::string> Take();
    // The windows that the calls recorded since the last Take named.
    std::vector<HWND> Windows();
    static void Note(const std::string& line);
};
