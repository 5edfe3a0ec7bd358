// Whether an ExtTextOutW comes from the text services' own drawing, kept per module: their
// composition text is drawn by msctf.dll and must stay as it is.
#pragma once

namespace Frostvane {

// True when the code at `caller` is the text services' msctf.dll. Only a module not seen
// last, or any module after another was unloaded, costs a look at its headers and file name.
bool IsTextServicesCaller(const void* caller) noexcept;

// Asks the loader to tell of every module's unload, so that a module told apart is known by its
// caller's address alone until one goes. Once, outside the loader's lock and before any detour
// can ask (registering takes that lock, which a drawing thread must never wait for); without it
// each caller costs a VirtualQuery.
void WatchUnloads() noexcept;

// The DLL is unloading: the loader no longer tells it of unloads.
void StopWatchingUnloads() noexcept;

}  // namespace Frostvane
