#include "paint/fill_hooks.h"

#include "hook/hook_table.h"

namespace Hook {

int WINAPI MyFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept {
    return Unhooked(HookFillRect, ::FillRect)(dc, rect, brush);
}

BOOL WINAPI MyPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept {
    return Unhooked(HookPatBlt, ::PatBlt)(dc, x, y, width, height, rop);
}

}  // namespace Hook
