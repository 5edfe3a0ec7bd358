// The settings window: a dialog of the program's resources that shows Frostvane's state, edits
// config.ini and, once it has saved, tells Explorer's open folder windows to read it again.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "settings_model.h"

namespace FrostvaneSettings {

// The window's class: the second copy of the program finds the first by it.
inline constexpr wchar_t WindowClassName[] = L"FrostvaneSettingsWindow";

class SettingsWindow {
public:
    SettingsWindow(std::wstring configPath, int build);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Registers the class once and creates the window, shown. Null on failure.
    HWND Create(HINSTANCE instance);

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Initialize();
    void Command(int id, int code);
    void EditExclusions(int id, int code);
    void ActOnStatus(int id);
    // Reads config.ini into the window; a file that cannot be read is told of, or passed over.
    enum class ReadFailure { Warn, Quiet };
    void Load(ReadFailure failure);
    void ShowState();
    void ShowTint();
    void ShowExclusions(int select);
    void ShowStatus();
    void ShowApplyState();
    void FollowAppMode();
    void PickColour();
    void AddFolder();
    bool Apply();
    void Warn(const std::wstring& text) const;

    HWND Control(int id) const { return GetDlgItem(dialog_, id); }
    Tint& ShownTint() { return wanted_.tints[tintMode_]; }

    std::wstring configPath_;
    int build_;
    HINSTANCE instance_ = nullptr;
    HWND dialog_ = nullptr;
    SettingsState loaded_;  // as config.ini held it when last read
    SettingsState wanted_;  // as the window shows it
    int tintMode_ = BothModes;
    HBRUSH swatch_ = nullptr;
    bool filling_ = false;  // controls being filled: their notifications are not the user's
    COLORREF customColours_[16] = {};
};

}  // namespace FrostvaneSettings
