#include "paint/theme_text.h"

#include "hook/hook_table.h"

namespace Hook {

HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept {
    return Unhooked(HookDrawThemeTextEx, ::DrawThemeTextEx)(theme, dc, partId, stateId, text, count,
                                                            textFlags, rect, options);
}

HRESULT WINAPI MyDrawThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                               int count, DWORD textFlags, DWORD textFlags2,
                               LPCRECT rect) noexcept {
    return Unhooked(HookDrawThemeText, ::DrawThemeText)(theme, dc, partId, stateId, text, count,
                                                        textFlags, textFlags2, rect);
}

}  // namespace Hook
