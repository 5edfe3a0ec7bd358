// Theme parts suppressed or reported black by class, part and state.
#pragma once

#include <windows.h>
#include <uxtheme.h>

namespace Hook {

HRESULT WINAPI MyGetThemeColor(HTHEME theme, int partId, int stateId, int propertyId,
                               COLORREF* color) noexcept;
HRESULT WINAPI MyDrawThemeBackground(HTHEME theme, HDC dc, int partId, int stateId,
                                     const RECT* rect, const RECT* clip) noexcept;
HRESULT WINAPI MyDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                       const RECT* rect, const DTBGOPTS* options) noexcept;

}  // namespace Hook
