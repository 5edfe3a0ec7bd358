// Plain GDI text redirected into a transparent paint buffer and drawn with alpha.
#pragma once

#include <windows.h>

namespace Frostvane {

// The DrawThemeTextEx callback of the redirected text: the unhooked DrawTextW. When lParam
// is not 0 it points at an int that receives what DrawTextW returned.
int WINAPI UnhookedDrawTextCallback(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                                    LPARAM lParam) noexcept;

}  // namespace Frostvane
