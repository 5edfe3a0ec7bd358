// The Windows build the DLL runs on, and the builds at which its behaviour changes.
#pragma once

#include <windows.h>

#include <atomic>

namespace Frostvane {

// Windows 10's first build: below it nothing is hooked, since the window frames, themes and
// backdrops the detours are written for are Windows 10's and later.
inline constexpr int Windows10Build = 10240;
// Windows 11's first build; below it is Windows 10 (padded border, ribbon, accent backdrop).
inline constexpr int Windows11Build = 22000;
// From this build on the backdrop shows through a frame extended into the client area, which
// the frame's subclass keeps up to date.
inline constexpr int ExtendedFrameBuild = 22500;
// Above this build the view's first background fill applies the backdrop again.
inline constexpr int BackdropAtFirstFillAfterBuild = 22599;

// The build until start-up has read it: Windows11Build.
extern std::atomic<int> BuildNumber;

// The build as every part reads it.
inline int WindowsBuild() noexcept {
    return BuildNumber.load(std::memory_order_relaxed);
}

// The registry's CurrentBuildNumber into BuildNumber, unless it is missing, unreadable or 0.
// Start-up calls it once per process.
void ReadBuildNumber() noexcept;

}  // namespace Frostvane
