// Changes of the desktop's state and of the settings made while folder windows are open,
// each followed by what Windows sends top-level windows at that change.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "options.h"

// A change named as in a tab script, without its "!": "transparency=0|1", "contrast=0|1",
// "battery=0|1", "remote=0|1", "enabled=0|1", "composition", "theme", "dpi". The state is
// changed first (registry, SystemParametersInfo, config.ini, or the fidelity layer where
// Wine has none), then each frame gets the message. False for a name it does not know.
bool ApplyLiveChange(const std::wstring& change, const std::vector<HWND>& frames);
// Puts back what the changes made so far altered in the prefix (registry, high contrast,
// the remote session).
void RestoreLiveState();

// Opens a window per location on a thread of its own, makes options.liveToggles random
// changes under them, paints and checks every window after each; logs the process's
// objects before and after, and each window seen with a black view but no backdrop. The
// exit code: 0 when every window opened.
int RunLiveSoak(const StandinOptions& options);
