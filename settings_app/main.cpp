// FrostvaneSettings.exe: the settings window for the config.ini beside it. A second copy brings
// the first to the front instead of opening a window of its own.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "platform/build.h"
#include "platform/module.h"
#include "settings_window.h"

namespace {

constexpr wchar_t InstanceMutexName[] = L"Local\\FrostvaneSettings.Instance";

// The first copy's window, brought to the front; false when there is none to find yet.
bool ShowFirstCopy() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const HWND window = FindWindowW(FrostvaneSettings::WindowClassName, nullptr)) {
            if (IsIconic(window)) {
                ShowWindow(window, SW_RESTORE);
            }
            SetForegroundWindow(window);
            return true;
        }
        Sleep(100);  // the first copy may be creating its window
    }
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, InstanceMutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        const bool shown = ShowFirstCopy();
        CloseHandle(mutex);
        return shown ? 0 : 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder picker is a COM object of the shell.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Frostvane::ReadBuildNumber();
    // config.ini beside the program, which is installed beside the DLL.
    const std::wstring directory = Frostvane::DirectoryOf(Frostvane::ModulePath(nullptr));
    int result = 1;
    {
        FrostvaneSettings::SettingsWindow window(directory + L"\\config.ini",
                                                 Frostvane::WindowsBuild());
        const HWND dialog = window.Create(instance);
        if (dialog) {
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            result = 0;
        }
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (mutex) {
        CloseHandle(mutex);
    }
    return result;
}
