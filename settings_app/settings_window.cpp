// The settings window's messages: what each control does, and Apply, which saves the edited
// config.ini and tells the open folder windows.
#include "settings_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "config_file.h"
#include "diagnostics.h"
#include "platform/module.h"
#include "platform/settings_message.h"
#include "resource.h"
#include "status.h"
#include "strings.h"

namespace FrostvaneSettings {

namespace {

// Posted from the dialog's start: a warning waits until the window shows.
constexpr UINT ShowPendingWarning = WM_APP + 1;

}  // namespace

// Only keeps the values; no window exists until Create. For EditedFile::User, wWinMain passes the
// user's path with the machine's path under it. For EditedFile::Machine it passes the machine's
// path with an empty underPath, so code that needs the machine's file has to choose between the
// two members by edited_.
SettingsWindow::SettingsWindow(std::wstring configPath, std::wstring underPath, EditedFile edited,
                               UINT_PTR filesKey, int build)
    : configPath_(std::move(configPath)),
      underPath_(std::move(underPath)),
      edited_(edited),
      filesKey_(filesKey),
      build_(build) {}

// The brush handed back for WM_CTLCOLORSTATIC stays this object's to delete; Windows does not free
// it after painting.
SettingsWindow::~SettingsWindow() {
    if (swatch_) {
        DeleteObject(swatch_);
    }
}

// Registers the class if needed, creates the modeless dialog, then marks and shows it. Null means
// the class or the dialog could not be made, and wWinMain then ends with 1. The dialog keeps a
// pointer to this object, so the object must outlive it.
HWND SettingsWindow::Create(HINSTANCE instance) {
    instance_ = instance;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // Registering a class name twice in one module fails, so registration runs only when the
    // lookup finds nothing.
    if (!GetClassInfoExW(instance, WindowClassName, &windowClass)) {
        // A dialog of a class of its own, so that a second copy of the program can find it.
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefDlgProcW;
        // DefDlgProcW keeps its own data in these extra bytes, and DWLP_USER, where DialogProc
        // stores the object, lies among them.
        windowClass.cbWndExtra = DLGWINDOWEXTRA;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_FROSTVANE));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // A system colour is given as its index plus one, so that index 0 is not mistaken for no
        // brush.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = WindowClassName;
        if (!RegisterClassExW(&windowClass)) {
            return nullptr;
        }
    }
    // WM_INITDIALOG is handled inside this call, so Initialize has already run, and may have left
    // a pending warning, by the time the handle comes back.
    const HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    if (dialog) {
        // ShowFirstCopy in a second process compares this number, which is a key and not a real
        // handle. The window exists for a moment without it, which that search bears by trying
        // again, 50 times 100 ms apart. EditedFilesKey never gives 0, since GetPropW returns null
        // for a missing property.
        SetPropW(dialog, EditedFilesProperty, reinterpret_cast<HANDLE>(filesKey_));
        ShowWindow(dialog, SW_SHOWNORMAL);
        if (!pendingWarning_.empty()) {
            PostMessageW(dialog, ShowPendingWarning, 0, 0);
        }
    }
    return dialog;
}

// Passes the dialog's messages to the object whose pointer came in with WM_INITDIALOG. dialog_ is
// set before Handle runs, because Create has not yet received the handle at that point.
INT_PTR CALLBACK SettingsWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        reinterpret_cast<SettingsWindow*>(lParam)->dialog_ = dialog;
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG. The stored pointer is still
    // null then, and FALSE leaves them to the default handling.
    auto* window = reinterpret_cast<SettingsWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return window ? window->Handle(message, wParam, lParam) : FALSE;
}

// TRUE means the message is dealt with, and FALSE hands it on to DefDlgProcW. WM_CTLCOLORSTATIC is
// the exception: its result is the brush itself.
INT_PTR SettingsWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Initialize();
            return TRUE;
        case WM_COMMAND:
            // Controls also send notifications when code changes them. Those that arrive while
            // filling_ is set are dropped, so they cannot reach wanted_ as the user's edits.
            if (!filling_) {
                Command(LOWORD(wParam), HIWORD(wParam));
            }
            return TRUE;
        case WM_HSCROLL:
            // The slider is asked for its position because wParam carries it only for thumb
            // movements, not for arrow keys or clicks on the track. Only the opacity is replaced;
            // the colour stays as shown. ChooseTint does not refresh the Apply state, so that
            // follows here.
            if (!filling_ && reinterpret_cast<HWND>(lParam) == Control(IDC_TINT_OPACITY)) {
                Tint tint = ShownTint();
                tint.a =
                    static_cast<int>(SendMessageW(Control(IDC_TINT_OPACITY), TBM_GETPOS, 0, 0));
                ChooseTint(tint);
                ShowApplyState();
            }
            return TRUE;
        case ShowPendingWarning:
            if (!pendingWarning_.empty()) {
                // The text is taken out before the box opens, because the box runs its own message
                // loop and a second message handled meanwhile must find nothing to show. A
                // moved-from string has no promised content, hence the clear.
                const std::wstring text = std::move(pendingWarning_);
                pendingWarning_.clear();
                Warn(text);
            }
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == Control(IDC_TINT_SWATCH) && swatch_) {
                return reinterpret_cast<INT_PTR>(swatch_);
            }
            return FALSE;
        case WM_ACTIVATE:
            // Closing a message box activates the window again too. After a failed Apply, wanted_
            // still differs from loaded_, so the reload is skipped and the user's edits survive.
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
            // lParam may be null for this broadcast, so it is tested before the string compare.
            if (lParam &&
                wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0) {
                FollowAppMode();
            }
            return FALSE;
        case WM_CLOSE:
            // A dialog made by CreateDialogParamW is modeless and ends with DestroyWindow;
            // EndDialog is for modal ones.
            DestroyWindow(dialog_);
            return TRUE;
        case WM_DESTROY:
            // A window's properties have to be removed before it is gone. The quit message then
            // ends the GetMessageW loop in wWinMain, after which the object itself is destroyed.
            RemovePropW(dialog_, EditedFilesProperty);
            PostQuitMessage(0);
            return TRUE;
        default:
            return FALSE;
    }
}

// Cases that may have edited wanted_ leave by break and reach ShowApplyState at the end; the
// others return. A new case that edits a setting must break as well, or the Apply state goes
// stale.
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
            // A failed Apply has already told the user why, and the window stays open with the
            // edits in it.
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
            // Source User means the edited file is to hold the value, even one equal to the
            // default. With enabled true by default, clearing the box and ticking it again gives
            // true from User, and WriteValue then writes the line because the source changed.
            wanted_.enabled = {IsDlgButtonChecked(dialog_, id) == BST_CHECKED, SettingSource::User};
            break;
        case IDC_SMALL_BORDER:
            wanted_.smallBorder = {IsDlgButtonChecked(dialog_, id) == BST_CHECKED,
                                   SettingSource::User};
            break;
        case IDC_GUARD:
            wanted_.guard = {IsDlgButtonChecked(dialog_, id) == BST_CHECKED, SettingSource::User};
            break;
        case IDC_EFFECT:
            if (code == CBN_SELCHANGE && selected(id) >= 0) {
                // The effect's number is read from the item's data and not from its position, so
                // the order of the list need not follow the numbers.
                wanted_.effect = {
                    static_cast<int>(SendMessageW(Control(id), CB_GETITEMDATA, selected(id), 0)),
                    SettingSource::User};
            }
            break;
        case IDC_TINT_MODE:
            if (code == CBN_SELCHANGE && selected(id) >= 0) {
                // The position in the list is used directly as an index into tints and ownTint, so
                // the items must stand in the order of the tint sections. Only the view changes
                // here, hence the return.
                tintMode_ = selected(id);
                ShowTint();
            }
            return;
        case IDC_TINT_OWN:
            if (tintMode_ != BothModes) {
                // Clearing the box drops the mode's own tint from wanted_: ticking it again starts
                // from the [blend] tint, not from the earlier one. The section leaves the file
                // only when Apply runs WriteChanges.
                const bool own = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
                wanted_.ownTint[tintMode_] = own;
                // A mode that follows [blend] shows [blend]'s tint, and starts from it.
                wanted_.tints[tintMode_] =
                    own ? Sourced<Tint>{wanted_.tints[BothModes].value, SettingSource::User}
                        : wanted_.tints[BothModes];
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
        case IDC_USE_DEFAULTS:
            UseDefaults();
            break;
        case IDC_EDIT_MACHINE:
            EditMachineDefaults();
            return;
        case IDC_COPY_DIAGNOSTICS:
            // The user's file over the machine's, whichever of them this window edits.
            ShowDiagnosticsPreview(instance_, dialog_,
                                   edited_ == EditedFile::User ? underPath_ : configPath_);
            return;
        default:
            return;
    }
    ShowApplyState();
}

// Turns a list position into an index into wanted_.exclusions. The list holds the file under it's
// locations first, then the edited file's. With 2 of the former and 3 of the latter, item 3 gives
// 1, while items 1 and 5 give npos, as does the -1 of an empty selection.
size_t SettingsWindow::OwnExclusion(LRESULT item) const {
    const size_t defaults = wanted_.defaultExclusions.size();
    if (item < 0 || size_t(item) < defaults ||
        size_t(item) - defaults >= wanted_.exclusions.size()) {
        return std::wstring::npos;
    }
    return size_t(item) - defaults;
}

void SettingsWindow::AddExclusion(const std::wstring& location) {
    // Letter case counts in a location, as the DLL matches it.
    const size_t defaults = wanted_.defaultExclusions.size();
    // A location already in either group is selected in the list instead of being added a second
    // time.
    for (size_t i = 0; i < wanted_.exclusions.size(); ++i) {
        if (wanted_.exclusions[i].value == location) {
            ShowExclusions(static_cast<int>(defaults + i));
            return;
        }
    }
    for (size_t i = 0; i < defaults; ++i) {
        if (wanted_.defaultExclusions[i] == location) {
            ShowExclusions(static_cast<int>(i));
            return;
        }
    }
    // The name is the first free number: with location1 and location3 taken, the new line is
    // location2. The item selected next is the last one, so 2 defaults and 3 own locations after
    // the push give position 4.
    wanted_.exclusions.push_back({NewExclusionName(wanted_.exclusions), location});
    ShowExclusions(static_cast<int>(defaults + wanted_.exclusions.size()) - 1);
}

// Edits wanted_.exclusions alone; the file changes at Apply. A selected location from the file
// under it gives npos, so it can be neither changed nor removed here. The default case is the
// Browse button.
void SettingsWindow::EditExclusions(int id, int code) {
    const HWND list = Control(IDC_EXCLUDE_LIST);
    const size_t own = OwnExclusion(SendMessageW(list, LB_GETCURSEL, 0, 0));
    const bool selected = own != std::wstring::npos;
    switch (id) {
        case IDC_EXCLUDE_LIST:
            if (code == LBN_SELCHANGE && selected) {
                SetDlgItemTextW(dialog_, IDC_EXCLUDE_EDIT, wanted_.exclusions[own].value.c_str());
            }
            return;
        case IDC_EXCLUDE_ADD:
        case IDC_EXCLUDE_CHANGE: {
            // The whole text, however long: a location cut short would match other folders.
            const HWND edit = Control(IDC_EXCLUDE_EDIT);
            // One more character is reserved for the terminator, which GetWindowTextW counts in
            // the size it takes but not in the length it returns. A text of 7 gets a buffer of 8
            // and is cut back to 7.
            std::wstring location(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
            location.resize(static_cast<size_t>(
                GetWindowTextW(edit, location.data(), static_cast<int>(location.size()))));
            if (location.empty()) {
                return;
            }
            if (id == IDC_EXCLUDE_ADD) {
                AddExclusion(location);
            } else if (selected) {
                // The line keeps its name, by which MergeExclusions recognises it as a changed
                // line rather than one removed and another added.
                wanted_.exclusions[own].value = location;
                ShowExclusions(static_cast<int>(wanted_.defaultExclusions.size() + own));
            }
            return;
        }
        case IDC_EXCLUDE_REMOVE:
            if (selected) {
                wanted_.exclusions.erase(wanted_.exclusions.begin() + static_cast<long>(own));
                ShowExclusions(-1);
                SetDlgItemTextW(dialog_, IDC_EXCLUDE_EDIT, L"");
            }
            return;
        default:
            AddFolder();
            return;
    }
}

// These buttons act at once and do not wait for Apply.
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
            // No is the default button, so a stray Enter does not restart Explorer.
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

// Sets the tint of the mode being shown and redraws it. Refreshing the Apply state is left to the
// caller: WM_HSCROLL does it directly, and PickColour relies on Command.
void SettingsWindow::ChooseTint(const Tint& tint) {
    wanted_.tints[tintMode_] = {tint, SettingSource::User};
    // A mode that follows [blend] follows the change too.
    if (tintMode_ == BothModes) {
        for (int mode : {LightMode, DarkMode}) {
            if (!wanted_.ownTint[mode]) {
                wanted_.tints[mode] = wanted_.tints[BothModes];
            }
        }
    }
    ShowTint();
}

void SettingsWindow::UseDefaults() {
    // Nothing is written yet. At Apply, values whose source is no longer User have their lines
    // removed by WriteValue and WriteTint.
    wanted_ = DefaultsOf(wanted_, under_);
    ShowState();
}

// The elevated copy runs beside this one. Which file is edited is part of EditedFilesKey, so it
// gets a different mutex name and does not bring this window to the front instead.
void SettingsWindow::EditMachineDefaults() {
    // The same program, elevated, on the machine's file: Windows asks for an administrator.
    const std::wstring exe = Frostvane::ModulePath(nullptr);
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof(run);
    run.fMask = SEE_MASK_NOASYNC;
    run.hwnd = dialog_;
    run.lpVerb = L"runas";
    run.lpFile = exe.c_str();
    run.lpParameters = MachineSwitch;
    run.nShow = SW_SHOWNORMAL;
    // ERROR_CANCELLED means the user declined the elevation prompt, which needs no warning.
    if (!ShellExecuteExW(&run) && GetLastError() != ERROR_CANCELLED) {
        Warn(LoadText(IDS_ELEVATE_FAILED));
    }
}

// The colour dialog knows no opacity, so the shown tint is the start and only its three colour
// channels are replaced. Cancelling leaves wanted_ untouched. The custom colours are kept in a
// member, so they last from one opening to the next.
void SettingsWindow::PickColour() {
    Tint tint = ShownTint();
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
    ChooseTint(tint);
}

// Needs the COM apartment that wWinMain sets up on this thread. If the picker cannot be created,
// nothing happens.
void SettingsWindow::AddFolder() {
    Microsoft::WRL::ComPtr<IFileOpenDialog> picker;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&picker)))) {
        return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    picker->GetOptions(&options);
    // Added to the picker's own options, not put in their place. FOS_FORCEFILESYSTEM limits the
    // choice to items with a file system path, which SIGDN_FILESYSPATH below needs.
    picker->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    picker->SetTitle(LoadText(IDS_PICK_FOLDER).c_str());
    Microsoft::WRL::ComPtr<IShellItem> item;
    wchar_t* path = nullptr;
    // Cancelling makes Show return something other than S_OK. The path is allocated by the last
    // call in the chain, so this early return has nothing to free.
    if (picker->Show(dialog_) != S_OK || FAILED(picker->GetResult(&item)) ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return;
    }
    const std::wstring location = path;
    CoTaskMemFree(path);
    AddExclusion(location);
}

// Applies the differences between loaded_ and wanted_ to a fresh read of the file. If another
// program set enabled to false while the user left it alone, loaded_ and wanted_ agree on it,
// nothing is written for it, and false stays. Each failure returns before loaded_ and wanted_ are
// replaced, so the user can try again.
bool SettingsWindow::Apply() {
    if (configPath_.empty()) {
        Warn(FormatText(IDS_NO_USER_FOLDER));
        return false;
    }
    // The file as it is now: what someone else changed since it was read stays, unless the
    // user changed the same setting here.
    std::string bytes;
    DWORD error = ERROR_SUCCESS;
    switch (ReadConfigFile(configPath_, bytes, error, edited_ == EditedFile::User)) {
        case ReadResult::Read:
            break;
        case ReadResult::TooLarge:
            Warn(FormatText(IDS_TOO_LARGE_TO_EDIT, configPath_.c_str()));
            return false;
        case ReadResult::Refused:
            Warn(FormatText(IDS_READ_REFUSED, configPath_.c_str()));
            return false;
        case ReadResult::Failed:
            Warn(FormatText(IDS_READ_FAILED, configPath_.c_str(), ErrorText(error).c_str()));
            return false;
    }
    ConfigDocument document(bytes);
    // The locations as they are in the file now, with the user's edits applied: another
    // program's edit made meanwhile, or lines of a file the DLL does not read, stay.
    SettingsState target = wanted_;
    // Say location1=A was read, the user added location2=B, and another program has since added
    // location2=C. The merge keeps A and C and adds B as location3.
    target.exclusions =
        MergeExclusions(loaded_.exclusions, wanted_.exclusions, document.Entries(L"exclude"));
    if (!WriteChanges(document, loaded_, target)) {
        Warn(LoadText(IDS_SAVE_NOT_ENCODABLE));
        return false;
    }
    const std::string saved = document.Bytes();
    // With no difference in the bytes, neither the save nor the broadcast happens, but the state
    // below is still refreshed.
    if (saved != bytes) {
        const std::wstring folder = configPath_.substr(0, configPath_.find_last_of(L'\\'));
        if (edited_ == EditedFile::User) {
            // The result is not looked at, since the call also fails when the folder already
            // exists, the usual case after the first save.
            CreateDirectoryW(folder.c_str(), nullptr);  // the first save makes the user's folder
        }
        const SaveOutcome outcome = SaveConfigFile(configPath_, saved);
        switch (outcome.result) {
            case SaveResult::Saved:
                break;
            case SaveResult::ReadOnly:
                Warn(FormatText(IDS_SAVE_READ_ONLY, configPath_.c_str()));
                return false;
            case SaveResult::NoRights:
                Warn(edited_ == EditedFile::User
                         ? FormatText(IDS_SAVE_NO_RIGHTS_USER, folder.c_str())
                         : FormatText(IDS_SAVE_NO_RIGHTS, folder.c_str()));
                return false;
            case SaveResult::Locked:
                Warn(FormatText(IDS_SAVE_LOCKED, configPath_.c_str()));
                return false;
            case SaveResult::Failed:
                Warn(FormatText(IDS_SAVE_FAILED, configPath_.c_str(),
                                ErrorText(outcome.error).c_str()));
                return false;
        }
        // Every open folder window of this user reads the files again, as at its next
        // activation.
        const UINT changed = RegisterWindowMessageW(Frostvane::SettingsChangedMessageName);
        // Zero means the name could not be registered. SendNotifyMessageW does not wait for
        // windows of other threads, so a hung one cannot hold up Apply.
        if (changed) {
            SendNotifyMessageW(HWND_BROADCAST, changed, 0, 0);
        }
    }
    // Read back from the saved bytes and not copied from wanted_, so other programs' edits kept by
    // the merge appear too. With both states equal again, the next activation may reload the file.
    loaded_ = ReadState(saved, underBytes_, policy_, build_);
    wanted_ = loaded_;
    ShowState();
    return true;
}

void SettingsWindow::Warn(const std::wstring& text) const {
    MessageBoxW(dialog_, text.c_str(), LoadText(IDS_TITLE).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace FrostvaneSettings
