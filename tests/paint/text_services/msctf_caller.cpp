// A DLL of the tests' own, built as msctf.dll and loaded by its full path: it stands for the
// text services module, whose own ExtTextOutW calls the redirection leaves alone.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI
    TextServicesExtTextOut(HDC dc, int x, int y, LPCWSTR text, UINT count) {
    const BOOL drawn = ExtTextOutW(dc, x, y, 0, nullptr, text, count, nullptr);
    // A call after it, so that ExtTextOutW is never reached by a tail jump: its return
    // address must lie in this module.
    GdiFlush();
    return drawn;
}
