#include "paint/theme_parts.h"

#include "hook/hook_table.h"

namespace Hook {

HRESULT WINAPI MyGetThemeColor(HTHEME theme, int partId, int stateId, int propertyId,
                               COLORREF* color) noexcept {
    return Unhooked(HookGetThemeColor, ::GetThemeColor)(theme, partId, stateId, propertyId, color);
}

HRESULT WINAPI MyDrawThemeBackground(HTHEME theme, HDC dc, int partId, int stateId,
                                     const RECT* rect, const RECT* clip) noexcept {
    return Unhooked(HookDrawThemeBackground, ::DrawThemeBackground)(theme, dc, partId, stateId,
                                                                    rect, clip);
}

HRESULT WINAPI MyDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                       const RECT* rect, const DTBGOPTS* options) noexcept {
    return Unhooked(HookDrawThemeBackgroundEx, ::DrawThemeBackgroundEx)(theme, dc, partId, stateId,
                                                                        rect, options);
}

}  // namespace Hook
