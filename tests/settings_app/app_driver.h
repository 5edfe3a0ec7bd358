// FrostvaneSettings.exe driven from a test as a user drives it: its own controls sent the
// messages a click, a key or a choice sends, its dialogs found and answered.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class SettingsApp {
public:
    SettingsApp() = default;
    ~SettingsApp();
    SettingsApp(const SettingsApp&) = delete;
    SettingsApp& operator=(const SettingsApp&) = delete;

    // Starts the program (with `arguments` on its command line) and waits for its window;
    // false when none came.
    bool Start(const std::wstring& exe, const std::wstring& arguments = {});
    HWND Window() const { return window_; }
    HANDLE Process() const { return process_; }
    DWORD ProcessId() const { return processId_; }
    // Ends with the window closed (WM_CLOSE), or the process ended when it does not go.
    void Close();
    // True when the process ended within `ms`.
    bool WaitForExit(DWORD ms);

    HWND Control(int id) const { return GetDlgItem(window_, id); }
    // A button's click, as the mouse makes it; the post returns before a dialog it opens ends.
    void Click(int id) const;
    void PostClick(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;
    // A choice from a drop-down list, and what it shows.
    void Choose(int id, int index) const;
    int ChosenIndex(int id) const;
    std::vector<std::wstring> Items(int id) const;
    // The slider moved to `position`, as dragging it ends.
    void Slide(int id, int position) const;
    int SliderPosition(int id) const;
    void Type(int id, const std::wstring& text) const;
    std::wstring Text(int id) const;
    void SelectListItem(int id, int index) const;
    std::vector<std::wstring> ListItems(int id) const;
    // The key pressed in the window (its dialog manager turns Escape and Enter into buttons).
    void PressKey(UINT key) const;

    // A dialog of the program other than its window and `others` (a message box, the colour
    // dialog), waited for up to `ms`; null when none came.
    HWND WaitForDialog(DWORD ms = 10000, const std::vector<HWND>& others = {}) const;
    // Every text of a dialog's static controls, joined.
    static std::wstring DialogText(HWND dialog);
    // Waits until `dialog` is gone.
    static bool WaitGone(HWND dialog, DWORD ms = 10000);

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

// A fresh directory `name` under the tests' work directory, holding a copy of the program
// (and of the DLL, when `withDll`) and a user's %LOCALAPPDATA%, which this process's
// environment names from then on (the programs it starts inherit it); and the paths within.
struct AppCopy {
    std::wstring directory;
    std::wstring exe;
    std::wstring config;         // the user's own, which the window edits
    std::wstring machineConfig;  // the machine's defaults, beside the program
    std::wstring localAppData;
    std::wstring dll;
};
AppCopy CopyApp(const std::wstring& name, bool withDll = false);

std::wstring TestWorkDirectory();
std::wstring FakeShellPath();
bool WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
