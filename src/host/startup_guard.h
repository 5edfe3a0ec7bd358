// The crash-loop guard: a note under HKCU\Software\Frostvane that hooks are being installed,
// cleared once the process has run with them for a while and at a clean unload. Explorer
// ending three times in a row with the note still set makes the next process install nothing.
#pragma once

#include <windows.h>

namespace Frostvane {

inline constexpr wchar_t FrostvaneKey[] = L"Software\\Frostvane";
inline constexpr wchar_t StartupPendingValue[] = L"StartupPending";  // DWORD 1: hooks going in
inline constexpr wchar_t UncleanStartsValue[] = L"UncleanStarts";    // DWORD: ends in a row
inline constexpr DWORD UncleanStartsLimit = 3;
inline constexpr DWORD GuardClearDelayMs = 30000;

// At the first creation, before any hook: counts the last process's end when it left the
// note set, and answers whether this process may install hooks. When it may, the note is
// set. `guardOn` false ([config] guard=false) clears the count and always allows.
bool StartupGuardAllows(bool guardOn) noexcept;
// After the hooks are in: clears the note once the process has run GuardClearDelayMs.
void StartupGuardArmClear() noexcept;
// A clean unload: clears the note this process set.
void StartupGuardCleanEnd() noexcept;
// Registration: clears the note and the count.
void ClearStartupGuard() noexcept;

}  // namespace Frostvane
