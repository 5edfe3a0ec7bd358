// Whether Frostvane is working: its registration, whether Explorer has it loaded, the crash-loop
// guard; and the two actions on them, clearing the guard and restarting Explorer.
#pragma once

#include <windows.h>

#include <string>

namespace FrostvaneSettings {

struct FrostvaneStatus {
    std::wstring registeredPath;  // the COM server's file; empty when not registered
    bool loadedByExplorer = false;
    DWORD uncleanStarts = 0;  // Explorer's ends in a row while the hooks went in
    bool guardHolds = false;  // the next Explorer leaves Frostvane out
    std::wstring logPath;     // empty when no folder can be named
};

FrostvaneStatus ReadStatus();
// What registering Frostvane again does to the guard: its note and count go.
void ClearGuard();
// Ends every Explorer (%WINDIR%\explorer.exe) and starts one, as the installer does. False
// when no new one could be started.
bool RestartExplorer();

}  // namespace FrostvaneSettings
