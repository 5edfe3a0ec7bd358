#include "paint/gdi_text.h"

#include "hook/hook_table.h"

namespace Hook {

int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) noexcept {
    return Unhooked(HookDrawTextW, ::DrawTextW)(dc, text, count, rect, format);
}

int WINAPI MyDrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                         LPDRAWTEXTPARAMS params) noexcept {
    return Unhooked(HookDrawTextExW, ::DrawTextExW)(dc, text, count, rect, format, params);
}

BOOL WINAPI MyExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                          UINT count, const INT* dx) noexcept {
    return Unhooked(HookExtTextOutW, ::ExtTextOutW)(dc, x, y, options, rect, text, count, dx);
}

}  // namespace Hook
