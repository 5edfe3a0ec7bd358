// FrostvaneSettings.exe: the settings window for the user's own config.ini, over the one beside
// the program (installed beside the DLL); with /machine, for that one, as an administrator. A
// second copy for the same files brings the first to the front instead of opening a window of
// its own.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwctype>
#include <string>

#include "platform/build.h"
#include "platform/frostvane_names.h"
#include "platform/module.h"
#include "platform/text.h"
#include "diagnostics.h"
#include "settings/settings_layers.h"
#include "settings_window.h"

namespace {

// A number for the files a copy edits, the same for every copy that edits them: the
// machine's folder, letter case folded as Windows compares paths, and which file is edited.
UINT_PTR EditedFilesKey(const std::wstring& folder, FrostvaneSettings::EditedFile edited) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (wchar_t c : folder) {
        const wchar_t folded = static_cast<wchar_t>(std::towupper(c));
        hash = (hash ^ (folded & 0xFF)) * 16777619u;
        hash = (hash ^ (folded >> 8)) * 16777619u;
    }
    hash = (hash ^ (edited == FrostvaneSettings::EditedFile::Machine ? 1u : 0u)) * 16777619u;
    return hash == 0 ? 1 : hash;  // 0 is no property
}

// The first copy's window for the same files, brought to the front; false when there is none
// to find yet.
bool ShowFirstCopy(UINT_PTR key) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (HWND window =
                 FindWindowExW(nullptr, nullptr, FrostvaneSettings::WindowClassName, nullptr);
             window;
             window = FindWindowExW(nullptr, window, FrostvaneSettings::WindowClassName, nullptr)) {
            if (reinterpret_cast<UINT_PTR>(
                    GetPropW(window, FrostvaneSettings::EditedFilesProperty)) != key) {
                continue;
            }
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

// The command line's words, freed with it.
class Arguments {
public:
    Arguments() : words_(CommandLineToArgvW(GetCommandLineW(), &count_)) {}
    ~Arguments() { LocalFree(words_); }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    bool Has(const wchar_t* word) const {
        for (int i = 1; words_ && i < count_; ++i) {
            if (Frostvane::EqualsIgnoringAsciiCase(words_[i], word)) {
                return true;
            }
        }
        return false;
    }
    int Count() const { return words_ ? count_ : 0; }
    wchar_t** Words() const { return words_; }

private:
    int count_ = 0;
    wchar_t** words_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using FrostvaneSettings::EditedFile;
    // The machine's config.ini is beside the program, which is installed beside the DLL.
    const std::wstring directory = Frostvane::DirectoryOf(Frostvane::ModulePath(nullptr));
    const std::wstring machinePath = directory + L"\\" + Frostvane::SettingsFileName;
    const Arguments arguments;
    if (arguments.Has(FrostvaneSettings::DiagnosticsSwitch)) {
        // No window: the report is written and the program ends, beside any window open.
        Frostvane::ReadBuildNumber();
        return FrostvaneSettings::RunDiagnosticsSwitch(machinePath, arguments.Count(),
                                                       arguments.Words());
    }
    const EditedFile edited =
        arguments.Has(FrostvaneSettings::MachineSwitch) ? EditedFile::Machine : EditedFile::User;
    const UINT_PTR key = EditedFilesKey(directory, edited);
    // One copy per session and files: a copy from another folder has other defaults.
    const std::wstring mutexName = L"Local\\FrostvaneSettings.Instance." +
                                   std::to_wstring(static_cast<unsigned long long>(key));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        const bool shown = ShowFirstCopy(key);
        CloseHandle(mutex);
        return shown ? 0 : 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder picker is a COM object of the shell.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Frostvane::ReadBuildNumber();
    int result = 1;
    {
        FrostvaneSettings::SettingsWindow window(
            edited == EditedFile::User ? Frostvane::UserSettingsPath() : machinePath,
            edited == EditedFile::User ? machinePath : std::wstring(), edited, key,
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
