// Whether an ExtTextOutW comes from the text services' own drawing, kept per module: their
// composition text is drawn by msctf.dll and must stay as it is.
#pragma once

namespace Frostvane {

// True when the code at `caller` is the text services' msctf.dll. Only a module not seen
// last, or any module after another was unloaded, costs a look at its file name.
bool IsTextServicesCaller(const void* caller) noexcept;

// The DLL is unloading: the loader no longer tells it of unloads.
void StopWatchingUnloads() noexcept;

}  // namespace Frostvane
