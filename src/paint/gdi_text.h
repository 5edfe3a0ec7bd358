// Plain GDI text redirected into a transparent paint buffer and drawn with alpha.
#pragma once

#include <windows.h>

#include <climits>

namespace Frostvane {

// What the drawing callback of redirected DrawTextW is given and gives back.
struct DrawTextCall {
    int characterExtra = 0;  // the caller's, for the DC the callback draws on
    bool mirrored = false;   // the caller's DC is: the text is laid out as there
    int height = INT_MIN;    // what the unhooked DrawTextW returned; INT_MIN until it ran
};

// The DrawThemeTextEx callback of the redirected text: the unhooked DrawTextW, with the
// caller's spacing. When lParam is not 0 it points at the DrawTextCall.
int WINAPI UnhookedDrawTextCallback(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                                    LPARAM lParam) noexcept;

}  // namespace Frostvane
