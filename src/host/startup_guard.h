// The crash-loop guard: a note per process under HKCU\Software\Frostvane\Starts that hooks
// are being installed, cleared once the process has run with them for a while and at a clean
// end. Three processes in a row that ended with their note still set make the next process
// install nothing; a process still running (Explorers side by side) is never counted.
#pragma once

#include <windows.h>

#include "platform/frostvane_names.h"  // the key and value names

namespace Frostvane {

inline constexpr DWORD GuardClearDelayMs = 30000;

// At the first creation, before any hook: counts the ends of processes that left their note
// set, and answers whether this process may install hooks. When it may, its note is set. `guardOn`
// false ([config] guard=false) clears the count and always allows.
bool StartupGuardAllows(bool guardOn) noexcept;
// After the hooks are in: clears the note once the process has run `delayMs`, and deletes
// its timer then.
void StartupGuardArmClear(DWORD delayMs = GuardClearDelayMs) noexcept;
// At unload: deletes the clear's timer if it has not fired, without waiting.
void StartupGuardStop() noexcept;
// A clean end (DllMain's process detach): clears the note this process set, through calls
// the loader lock permits.
void StartupGuardCleanEnd() noexcept;
// Registration: clears every note and the count.
void ClearStartupGuard() noexcept;

}  // namespace Frostvane
