// Draws FrostvaneSettings.exe's window into a PNG, for the README:
//     settings_screenshot.exe OUT.png
// The program runs from a copy of its own with a sample config.ini beside it.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <vector>

#include "app_driver.h"
#include "resource.h"

namespace {

bool SavePng(HBITMAP bitmap, const std::wstring& path) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        return false;
    }
    bool saved = false;
    {
        Gdiplus::Bitmap image(bitmap, nullptr);
        // The PNG encoder of GDI+.
        const CLSID png = {
            0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        saved = image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: settings_screenshot OUT.png\n");
        return 2;
    }
    const AppCopy copy = CopyApp(L"screenshot");
    WriteBytes(copy.config,
               "[config]\r\neffect=1\r\nsmallBorder=true\r\n[blend]\r\nr=32\r\ng=40\r\nb=56\r\n"
               "a=144\r\n[exclude]\r\nsystem=C:\\Windows\r\ncontrol=::{21EC2020-3AEA-1069-"
               "A2DD-08002B30309D}\r\n");
    SettingsApp app;
    if (!app.Start(copy.exe)) {
        fwprintf(stderr, L"settings_screenshot: no window\n");
        return 3;
    }
    Sleep(500);
    RECT rect{};
    GetWindowRect(app.Window(), &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const BOOL printed = PrintWindow(app.Window(), dc, 0);
    SelectObject(dc, old);
    const bool saved = printed && SavePng(bitmap, argv[1]);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    app.Close();
    if (!saved) {
        fwprintf(stderr, L"settings_screenshot: nothing drawn or saved\n");
        return 4;
    }
    return 0;
}
