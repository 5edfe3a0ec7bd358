// Copies FrostvaneSettings.exe's window into a PNG, for the README (scripts/settings-picture):
//     settings_screenshot.exe OUT.png
// The program runs from a copy installed as the installer installs it, with the DLL registered
// beside it, a sample config.ini, the build number of a Windows 11 machine and a user's
// profile of its own. The picture is the window's client area under a title bar drawn as
// Windows 11 draws it: Wine's own caption is no user's.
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

constexpr int kTitleHeight = 32;
constexpr int kCaptionButton = 46;

// Windows 11's title bar of a light window: its icon, its title and the three caption
// buttons' glyphs, over the whole width, with the window's thin border around it all.
void DrawTitleBar(HDC dc, int width, int height, HICON icon, const wchar_t* title) {
    RECT bar{0, 0, width, kTitleHeight};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &bar, white);
    DeleteObject(white);
    if (icon) {
        DrawIconEx(dc, 10, (kTitleHeight - 16) / 2, icon, 16, 16, 0, nullptr, DI_NORMAL);
    }
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                             ANTIALIASED_QUALITY, 0, L"Tahoma");
    const HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT text{36, 0, width - 3 * kCaptionButton, kTitleHeight};
    DrawTextW(dc, title, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);

    HPEN pen = CreatePen(PS_SOLID, 1, RGB(28, 28, 28));
    const HGDIOBJ oldPen = SelectObject(dc, pen);
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int middle = kTitleHeight / 2;
    int x = width - 3 * kCaptionButton + kCaptionButton / 2;  // minimise: a short line
    MoveToEx(dc, x - 5, middle, nullptr);
    LineTo(dc, x + 5, middle);
    x += kCaptionButton;  // maximise: a square
    Rectangle(dc, x - 5, middle - 5, x + 5, middle + 5);
    x += kCaptionButton;  // close: a cross
    MoveToEx(dc, x - 5, middle - 5, nullptr);
    LineTo(dc, x + 5, middle + 5);
    MoveToEx(dc, x + 4, middle - 5, nullptr);
    LineTo(dc, x - 6, middle + 5);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    HPEN border = CreatePen(PS_SOLID, 1, RGB(170, 170, 170));
    SelectObject(dc, border);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, width, height);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(border);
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
    // A user's own profile: the log's path names it, never the account Wine runs as.
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\Robin\\AppData\\Local");
    SettingsApp app;
    if (!app.Start(copy.exe)) {
        fwprintf(stderr, L"settings_screenshot: no window\n");
        return 3;
    }
    Sleep(500);
    // The client area on the screen.
    RECT client{};
    GetClientRect(app.Window(), &client);
    POINT origin{0, 0};
    ClientToScreen(app.Window(), &origin);
    const int width = client.right + 2;  // the border's pixel on each side
    const int height = kTitleHeight + client.bottom + 1;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // What the desktop shows of the window (PrintWindow of another process's window draws
    // nothing under Wine).
    SetForegroundWindow(app.Window());
    RedrawWindow(app.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    wchar_t title[128] = {};
    GetWindowTextW(app.Window(), title, 128);
    HMODULE program = LoadLibraryExW(copy.exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HICON icon =
        program ? HICON(LoadImageW(program, MAKEINTRESOURCEW(IDI_FROSTVANE), IMAGE_ICON, 16, 16, 0))
                : nullptr;
    DrawTitleBar(dc, width, height, icon, title);
    const BOOL printed = BitBlt(dc, 1, kTitleHeight, client.right, client.bottom, screen, origin.x,
                                origin.y, SRCCOPY);
    if (icon) {
        DestroyIcon(icon);
    }
    if (program) {
        FreeLibrary(program);
    }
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
