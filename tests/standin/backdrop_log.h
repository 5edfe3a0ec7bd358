// Logs every backdrop call of the process (composition attribute, DWM attributes, frame
// extension, blur-behind): Wine accepts them and draws nothing, so the stand-in records them.
#pragma once

#include <windows.h>

bool InstallBackdropLog();
// The log names windows by their stand-in index.
void NameLoggedWindow(HWND frame, int index);
void ForgetLoggedWindow(HWND frame);
// The stand-in index the log names `frame` by, or -1.
int LoggedWindowIndex(HWND frame);
// Whether the frame's calls so far leave a backdrop shown on builds with the extended frame
// (22500 on): the frame extended, and a material set (a system backdrop type, Mica, or an
// accent).
bool BackdropShown(HWND frame);
