// The settings window's messages: what each control does, and Apply, which saves config.ini and
// tells the open folder windows.
#include "settings_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "config_file.h"
#include "platform/settings_message.h"
#include "resource.h"
#include "status.h"
#include "strings.h"

namespace FrostvaneSettings {

SettingsWindow::SettingsWindow(std::wstring configPath, int build)
    : configPath_(std::move(configPath)), build_(build) {}

SettingsWindow::~SettingsWindow() {
    if (swatch_) {
        DeleteObject(swatch_);
    }
}

HWND SettingsWindow::Create(HINSTANCE instance) {
    instance_ = instance;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    if (!GetClassInfoExW(instance, WindowClassName, &windowClass)) {
        // A dialog of a class of its own, so that a second copy of the program can find it.
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefDlgProcW;
        windowClass.cbWndExtra = DLGWINDOWEXTRA;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_FROSTVANE));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = WindowClassName;
        if (!RegisterClassExW(&windowClass)) {
            return nullptr;
        }
    }
    const HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    if (dialog) {
        ShowWindow(dialog, SW_SHOWNORMAL);
    }
    return dialog;
}

INT_PTR CALLBACK SettingsWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        reinterpret_cast<SettingsWindow*>(lParam)->dialog_ = dialog;
    }
    auto* window = reinterpret_cast<SettingsWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return window ? window->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR SettingsWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Initialize();
            return TRUE;
        case WM_COMMAND:
            if (!filling_) {
                Command(LOWORD(wParam), HIWORD(wParam));
            }
            return TRUE;
        case WM_HSCROLL:
            if (!filling_ && reinterpret_cast<HWND>(lParam) == Control(IDC_TINT_OPACITY)) {
                ShownTint().a =
                    static_cast<int>(SendMessageW(Control(IDC_TINT_OPACITY), TBM_GETPOS, 0, 0));
                ShowTint();
                ShowApplyState();
            }
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == Control(IDC_TINT_SWATCH) && swatch_) {
                return reinterpret_cast<INT_PTR>(swatch_);
            }
            return FALSE;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) {
                ShowStatus();
                // With nothing changed here, the window shows the file as it is now (a file
                // that cannot be read now keeps what was shown: a message at every activation
                // would come back with each).
                if (wanted_ == loaded_) {
                    Load(ReadFailure::Quiet);
                }
            }
            return FALSE;
        case WM_SETTINGCHANGE:
            if (lParam &&
                wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0) {
                FollowAppMode();
            }
            return FALSE;
        case WM_CLOSE:
            DestroyWindow(dialog_);
            return TRUE;
        case WM_DESTROY:
            PostQuitMessage(0);
            return TRUE;
        default:
            return FALSE;
    }
}

void SettingsWindow::Command(int id, int code) {
    const auto selected = [&](int control) {
        return static_cast<int>(SendMessageW(Control(control), CB_GETCURSEL, 0, 0));
    };
    switch (id) {
        case IDOK:
            // Enter in the location box adds the location; the window stays.
            if (GetFocus() == Control(IDC_EXCLUDE_EDIT) &&
                GetWindowTextLengthW(Control(IDC_EXCLUDE_EDIT)) > 0) {
                EditExclusions(IDC_EXCLUDE_ADD, BN_CLICKED);
                break;
            }
            if (Apply()) {
                DestroyWindow(dialog_);
            }
            return;
        case IDCANCEL:
            DestroyWindow(dialog_);  // nothing is written
            return;
        case IDC_APPLY:
            Apply();
            return;
        case IDC_ENABLED:
            wanted_.enabled = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
            break;
        case IDC_SMALL_BORDER:
            wanted_.smallBorder = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
            break;
        case IDC_GUARD:
            wanted_.guard = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
            break;
        case IDC_EFFECT:
            if (code == CBN_SELCHANGE && selected(id) >= 0) {
                wanted_.effect =
                    static_cast<int>(SendMessageW(Control(id), CB_GETITEMDATA, selected(id), 0));
            }
            break;
        case IDC_TINT_MODE:
            if (code == CBN_SELCHANGE && selected(id) >= 0) {
                tintMode_ = selected(id);
                ShowTint();
            }
            return;
        case IDC_TINT_OWN:
            if (tintMode_ != BothModes) {
                wanted_.ownTint[tintMode_] = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
                // A mode that follows [blend] shows [blend]'s tint, and starts from it.
                ShownTint() = wanted_.tints[BothModes];
                ShowTint();
            }
            break;
        case IDC_TINT_COLOUR:
            PickColour();
            break;
        case IDC_EXCLUDE_LIST:
        case IDC_EXCLUDE_ADD:
        case IDC_EXCLUDE_CHANGE:
        case IDC_EXCLUDE_REMOVE:
        case IDC_EXCLUDE_BROWSE:
            EditExclusions(id, code);
            break;
        case IDC_CLEAR_GUARD:
        case IDC_OPEN_LOG:
        case IDC_RESTART_EXPLORER:
            ActOnStatus(id);
            return;
        default:
            return;
    }
    ShowApplyState();
}

void SettingsWindow::EditExclusions(int id, int code) {
    const HWND list = Control(IDC_EXCLUDE_LIST);
    const LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
    const bool selected = index >= 0 && size_t(index) < wanted_.exclusions.size();
    switch (id) {
        case IDC_EXCLUDE_LIST:
            if (code == LBN_SELCHANGE && selected) {
                SetDlgItemTextW(dialog_, IDC_EXCLUDE_EDIT, wanted_.exclusions[index].value.c_str());
            }
            return;
        case IDC_EXCLUDE_ADD:
        case IDC_EXCLUDE_CHANGE: {
            wchar_t text[2048] = {};
            GetDlgItemTextW(dialog_, IDC_EXCLUDE_EDIT, text, 2048);
            const std::wstring location = text;
            if (location.empty()) {
                return;
            }
            if (id == IDC_EXCLUDE_ADD) {
                wanted_.exclusions.push_back({NewExclusionName(wanted_.exclusions), location});
                ShowExclusions(static_cast<int>(wanted_.exclusions.size()) - 1);
            } else if (selected) {
                wanted_.exclusions[index].value = location;
                ShowExclusions(static_cast<int>(index));
            }
            return;
        }
        case IDC_EXCLUDE_REMOVE:
            if (selected) {
                wanted_.exclusions.erase(wanted_.exclusions.begin() + index);
                ShowExclusions(-1);
                SetDlgItemTextW(dialog_, IDC_EXCLUDE_EDIT, L"");
            }
            return;
        default:
            AddFolder();
            return;
    }
}

void SettingsWindow::ActOnStatus(int id) {
    switch (id) {
        case IDC_CLEAR_GUARD:
            ClearGuard();
            ShowStatus();
            break;
        case IDC_OPEN_LOG: {
            const FrostvaneStatus status = ReadStatus();
            if (status.logPath.empty() ||
                GetFileAttributesW(status.logPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
                Warn(LoadText(IDS_NO_LOG_YET));
            } else {
                ShellExecuteW(dialog_, L"open", status.logPath.c_str(), nullptr, nullptr,
                              SW_SHOWNORMAL);
            }
            break;
        }
        case IDC_RESTART_EXPLORER:
            if (MessageBoxW(dialog_, LoadText(IDS_RESTART_QUESTION).c_str(),
                            LoadText(IDS_TITLE).c_str(),
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
                if (!RestartExplorer()) {
                    Warn(LoadText(IDS_RESTART_FAILED));
                }
                ShowStatus();
            }
            break;
        default:
            break;
    }
}

void SettingsWindow::PickColour() {
    Tint& tint = ShownTint();
    CHOOSECOLORW choose{};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = dialog_;
    choose.rgbResult = RGB(tint.r, tint.g, tint.b);
    choose.lpCustColors = customColours_;
    choose.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    if (!ChooseColorW(&choose)) {
        return;
    }
    tint.r = GetRValue(choose.rgbResult);
    tint.g = GetGValue(choose.rgbResult);
    tint.b = GetBValue(choose.rgbResult);
    ShowTint();
}

void SettingsWindow::AddFolder() {
    Microsoft::WRL::ComPtr<IFileOpenDialog> picker;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&picker)))) {
        return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    picker->GetOptions(&options);
    picker->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    picker->SetTitle(LoadText(IDS_PICK_FOLDER).c_str());
    Microsoft::WRL::ComPtr<IShellItem> item;
    wchar_t* path = nullptr;
    if (picker->Show(dialog_) != S_OK || FAILED(picker->GetResult(&item)) ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return;
    }
    wanted_.exclusions.push_back({NewExclusionName(wanted_.exclusions), path});
    CoTaskMemFree(path);
    ShowExclusions(static_cast<int>(wanted_.exclusions.size()) - 1);
}

bool SettingsWindow::Apply() {
    // The file as it is now: what someone else changed since it was read stays, unless the
    // user changed the same setting here.
    std::string bytes;
    DWORD error = ERROR_SUCCESS;
    if (!ReadConfigFile(configPath_, bytes, error)) {
        Warn(FormatText(IDS_READ_FAILED, configPath_.c_str(), ErrorText(error).c_str()));
        return false;
    }
    ConfigDocument document(bytes);
    if (!WriteChanges(document, loaded_, wanted_)) {
        Warn(LoadText(IDS_SAVE_NOT_ENCODABLE));
        return false;
    }
    const std::string saved = document.Bytes();
    if (saved != bytes) {
        const SaveOutcome outcome = SaveConfigFile(configPath_, saved);
        const std::wstring folder = configPath_.substr(0, configPath_.find_last_of(L'\\'));
        switch (outcome.result) {
            case SaveResult::Saved:
                break;
            case SaveResult::ReadOnly:
                Warn(FormatText(IDS_SAVE_READ_ONLY, configPath_.c_str()));
                return false;
            case SaveResult::NoRights:
                Warn(FormatText(IDS_SAVE_NO_RIGHTS, folder.c_str()));
                return false;
            case SaveResult::Locked:
                Warn(FormatText(IDS_SAVE_LOCKED, configPath_.c_str()));
                return false;
            case SaveResult::Failed:
                Warn(FormatText(IDS_SAVE_FAILED, configPath_.c_str(),
                                ErrorText(outcome.error).c_str()));
                return false;
        }
        // Every open folder window reads the file again, as at its next activation.
        const UINT changed = RegisterWindowMessageW(Frostvane::SettingsChangedMessageName);
        if (changed) {
            SendNotifyMessageW(HWND_BROADCAST, changed, 0, 0);
        }
    }
    loaded_ = ReadState(saved, build_);
    wanted_ = loaded_;
    ShowState();
    return true;
}

void SettingsWindow::Warn(const std::wstring& text) const {
    MessageBoxW(dialog_, text.c_str(), LoadText(IDS_TITLE).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace FrostvaneSettings
