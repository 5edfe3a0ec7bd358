// The padded border width of builds below 22000, which follows smallBorder.
#pragma once

#include <windows.h>

#include <string>

namespace Frostvane {

// Sets the user's PaddedBorderWidth to "0" for a small border, saving the width found
// before (under HKCU\Software\Frostvane, value PaddedBorderWidth) unless one is saved
// already, and leaving it as it is (with a line in the log) when it cannot be saved; when it is "0"
// and the border is not small, puts the saved width back ("-60" when none is saved) and forgets it.
// Nothing on builds 22000 and later.
void AdjustBorderWidth(bool smallBorder) noexcept;
// Stores the width and applies it to the running desktop at `dpi`, waiting a bounded time.
void WriteBorderWidth(UINT dpi, const std::wstring& value) noexcept;
DWORD WINAPI ApplyMetricsThread(LPVOID metrics) noexcept;

}  // namespace Frostvane
