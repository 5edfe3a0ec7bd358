// The settings window: a dialog of the program's resources that shows Frostvane's state, edits
// the user's config.ini (or, as an administrator asked, the machine's) and, once it has saved,
// tells Explorer's open folder windows to read it again.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "settings_model.h"

namespace FrostvaneSettings {

// The window's class: the second copy of the program finds the first by it, and by the
// property that names the files the first edits.
inline constexpr wchar_t WindowClassName[] = L"FrostvaneSettingsWindow";
inline constexpr wchar_t EditedFilesProperty[] = L"FrostvaneSettings.EditedFiles";
// The command line's switch for the machine's defaults, which an administrator edits.
inline constexpr wchar_t MachineSwitch[] = L"/machine";

class SettingsWindow {
public:
    // `configPath` the file edited (empty: the user has no local folder for one), `underPath`
    // the machine's file under it (empty when the machine's is edited), `filesKey` the value
    // of EditedFilesProperty.
    SettingsWindow(std::wstring configPath, std::wstring underPath, EditedFile edited,
                   UINT_PTR filesKey, int build);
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
    void ShowSources();
    void UseDefaults();
    void EditMachineDefaults();
    // A location typed or picked, added unless the list has it.
    void AddExclusion(const std::wstring& location);
    // The edited file's line a list item shows, or npos for one of the file under it.
    size_t OwnExclusion(LRESULT item) const;
    std::wstring SourceText(SettingSource source) const;
    void FollowAppMode();
    void PickColour();
    void AddFolder();
    bool Apply();
    void Warn(const std::wstring& text) const;

    HWND Control(int id) const { return GetDlgItem(dialog_, id); }
    // The tint of the mode shown, and the user's choice of it.
    const Tint& ShownTint() const { return wanted_.tints[tintMode_].value; }
    void ChooseTint(const Tint& tint);

    std::wstring configPath_;
    std::wstring underPath_;
    EditedFile edited_;
    UINT_PTR filesKey_;
    int build_;
    std::string underBytes_;          // the file under the edited one, as last read
    Frostvane::PolicyValues policy_;  // as last read
    SettingsState under_;             // what the defaults are: the file under it and policy
    std::wstring pendingWarning_;     // told once the window shows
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
