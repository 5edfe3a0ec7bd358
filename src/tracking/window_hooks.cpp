#include "tracking/window_hooks.h"

#include "hook/hook_table.h"

namespace Hook {

HWND WINAPI MyCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                              int x, int y, int width, int height, HWND parent, HMENU menu,
                              HINSTANCE instance, LPVOID param) noexcept {
    return Unhooked(HookCreateWindowExW, ::CreateWindowExW)(
        exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL WINAPI MyDestroyWindow(HWND window) noexcept {
    return Unhooked(HookDestroyWindow, ::DestroyWindow)(window);
}

}  // namespace Hook
