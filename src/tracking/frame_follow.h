// A folder window's frame following the settings and the desktop's state while it is open:
// restyled or left alone, and the backdrop of the moment.
#pragma once

#include <windows.h>

namespace Frostvane {

// Brings the frame, as a view of it is made, to what folder windows are now (restyled or
// left alone, with today's backdrop), and subclasses it to follow them from then on.
void FollowSettings(HWND frame) noexcept;
// The frame is restyled: it has the backdrop and its views are drawn as Frostvane's.
bool FrameIsRestyled(HWND frame) noexcept;
// The frame's subclass: at a change of settings (an activation, the settings program's
// message), of the desktop's state (transparency, high contrast, battery saver, remote
// session), of composition, theme or DPI, the frame goes over to the new state.
LRESULT CALLBACK SettingsSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR subclassId, DWORD_PTR refData) noexcept;

}  // namespace Frostvane
