// The process's open folder window frames: what each shows, and the power and session
// notifications it is registered for, so that WM_POWERBROADCAST and WM_WTSSESSION_CHANGE
// reach it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Frostvane {

struct FrameState {
    uint32_t generation = 0;  // the settings generation whose backdrop the frame shows
    bool restyled = false;    // false: left as Explorer paints it
};

// Adds the frame with `state` and registers it for the notifications; false when it is
// known already or memory ran out. A registration that fails costs only its notifications
// (the log says so, once per process).
bool AddFrame(HWND frame, const FrameState& state) noexcept;
// The frame's state; false when it is not known.
bool FindFrame(HWND frame, FrameState* state) noexcept;
void StoreFrame(HWND frame, const FrameState& state) noexcept;
// Forgets the frame and gives back its registrations (at its WM_NCDESTROY).
void RemoveFrame(HWND frame) noexcept;
// Gives back every registration still held (at unload).
void ReleaseAllFrames() noexcept;

}  // namespace Frostvane
