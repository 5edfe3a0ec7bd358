// Copies FrostvaneSettings.exe's window into a PNG, for the README:
//     settings_screenshot.exe OUT.png
// The program runs from a copy installed as the installer installs it, with the DLL registered
// beside it, a sample config.ini, and the build number of a Windows 11 machine.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <vector>

#include "app_driver.h"
#include "resource.h"
#include "standin_run.h"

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
    const BuildNumberOverride build(22621);
    AppCopy copy;
    copy.directory = L"C:\\Program Files\\Frostvane";
    copy.exe = copy.directory + L"\\FrostvaneSettings.exe";
    copy.config = copy.directory + L"\\config.ini";
    copy.dll = copy.directory + L"\\Frostvane.dll";
    const AppCopy built = CopyApp(L"screenshot", true);
    // A user's profile as Windows names one, with a tint of the user's own over the machine's
    // defaults.
    const std::wstring profile = L"C:\\users\\Public\\AppData\\Local";
    for (const wchar_t* folder :
         {L"C:\\users\\Public\\AppData", L"C:\\users\\Public\\AppData\\Local",
          L"C:\\users\\Public\\AppData\\Local\\Frostvane"}) {
        CreateDirectoryW(folder, nullptr);
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", profile.c_str());
    const std::wstring userConfig = profile + L"\\Frostvane\\config.ini";
    WriteBytes(userConfig, "; mine\r\n[blend]\r\nr=32\r\ng=40\r\nb=56\r\na=144\r\n");
    CreateDirectoryW(copy.directory.c_str(), nullptr);
    CopyFileW(built.exe.c_str(), copy.exe.c_str(), FALSE);
    CopyFileW(built.dll.c_str(), copy.dll.c_str(), FALSE);
    Regsvr32(copy.dll, false);
    WriteBytes(copy.config,
               "[config]\r\neffect=1\r\nsmallBorder=true\r\n[exclude]\r\nsystem=C:"
               "\\Windows\r\ncontrol=::{21EC2020-3AEA-1069-"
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
    // What the desktop shows of the window (PrintWindow of another process's window draws
    // nothing under Wine).
    SetForegroundWindow(app.Window());
    RedrawWindow(app.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    const BOOL printed = BitBlt(dc, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(dc, old);
    const bool saved = printed && SavePng(bitmap, argv[1]);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    app.Close();
    Regsvr32(copy.dll, true);
    for (const std::wstring& file : {copy.exe, copy.dll, copy.config, userConfig}) {
        DeleteFileW(file.c_str());
    }
    RemoveDirectoryW(copy.directory.c_str());
    RemoveDirectoryW((profile + L"\\Frostvane").c_str());
    if (!saved) {
        fwprintf(stderr, L"settings_screenshot: nothing drawn or saved\n");
        return 4;
    }
    return 0;
}
