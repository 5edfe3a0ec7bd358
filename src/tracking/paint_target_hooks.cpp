#include "tracking/paint_target_hooks.h"

#include "hook/hook_table.h"

namespace Hook {

HDC WINAPI MyBeginPaint(HWND window, LPPAINTSTRUCT paint) noexcept {
    return Unhooked(HookBeginPaint, ::BeginPaint)(window, paint);
}

BOOL WINAPI MyEndPaint(HWND window, const PAINTSTRUCT* paint) noexcept {
    return Unhooked(HookEndPaint, ::EndPaint)(window, paint);
}

HDC WINAPI MyCreateCompatibleDC(HDC dc) noexcept {
    return Unhooked(HookCreateCompatibleDC, ::CreateCompatibleDC)(dc);
}

}  // namespace Hook
