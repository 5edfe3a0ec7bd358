// The stand-in's command line.
#pragma once

#include <map>
#include <string>
#include <vector>

struct StandinOptions {
    std::vector<std::wstring> locations;       // one folder window per location
    std::vector<int> escapeWindows;            // windows opened with Escape held
    std::map<int, std::wstring> configBefore;  // window index -> file copied to config.ini
    bool sequential = false;                   // each window closes before the next one opens
    bool noBho = false;  // open windows without creating any browser helper object
    int paints = 3;      // full repaints of each window once it is shown
    // --demo-text: the view's Type column drawn with DrawTextW as its other text columns are,
    // and the tree's names drawn once more with DrawTextW over the control's own, which Wine's
    // tree draws with plain ExtTextOutW. The tests keep ExtTextOutW in both (the route they
    // check); the demo's picture shows what a user sees of text Explorer draws otherwise.
    bool demoText = false;
    int holdMs = 0;  // how long the windows stay open after their paints
    // When 0 or more: the process ends itself with TerminateProcess this long after its
    // first window opened, as a crash would end it (no DLL is told).
    int terminateAfterMs = -1;
    int items = 24;   // items in each folder view
    int width = 900;  // frame size
    int height = 600;
    // One window of tabs on one thread, driven by steps separated by spaces: "oN" opens tab N
    // (at location N) and selects it, "bN" opens it behind the others, "sN" selects it, "cN"
    // closes it, "nN=M" navigates it to location M. After each step every open tab is
    // selected and painted in turn, its frames saved as wN-sK-*.bmp for step K.
    std::vector<std::wstring> tabSteps;
    // Probe: a thread opens a folder window at the first location and ends with it open; then
    // up to this many threads start until one has its id, and that one tests whether it is
    // taken for a folder window.
    int reuseThreads = 0;
    std::wstring framesDir;  // where each window's frames are written, when given
    std::wstring logPath;
    // Soak: threads each opening, painting, resizing and closing windows.
    int soakThreads = 0;
    int soakWindows = 0;
    // Live soak: this many random changes of the desktop's state and settings (see
    // live_state.h) under every window opened, each window painted and checked after each.
    int liveToggles = 0;
    // A change (as in a tab script, without its "!") made while a window is being built: at
    // the creation of each "SHELLDLL_DefView", sent to its frame.
    std::wstring changeAtView;
    // Benchmarks.
    int benchRepaints = 0;  // timed full repaints of the first window's view
    int benchScroll = 0;    // timed repaints, each scrolled half a view of items further
    int benchNew = 0;       // timed repaints, each of items none of the others showed
    int idleThreads = 0;    // threads kept alive (blocked) while the windows open
};

// Parses argv; on an error, writes the reason into `error` and returns false.
bool ParseOptions(int argc, wchar_t** argv, StandinOptions& options, std::wstring& error);
