// What the settings window shows: its texts from the string table, the settings read, the
// effects this Windows can show, and Frostvane's state.
#include "settings_window.h"

#include <commctrl.h>
#include <dwmapi.h>

#include "config_file.h"
#include "resource.h"
#include "status.h"
#include "strings.h"

namespace FrostvaneSettings {

namespace {

// Each control's text in the string table.
constexpr struct {
    // Initialize writes each row's text into its control. A control without a row keeps the dialog
    // template's text unless other code sets it.
    int control;
    UINT text;
} ControlTexts[] = {
    {IDC_STATUS_GROUP, IDS_STATUS_GROUP},
    {IDC_CLEAR_GUARD, IDS_CLEAR_GUARD},
    {IDC_LOG_LABEL, IDS_LOG_LABEL},
    {IDC_OPEN_LOG, IDS_OPEN_LOG},
    {IDC_BACKDROP_GROUP, IDS_BACKDROP_GROUP},
    {IDC_ENABLED, IDS_ENABLED},
    {IDC_EFFECT_LABEL, IDS_EFFECT_LABEL},
    {IDC_TINT_LABEL, IDS_TINT_LABEL},
    {IDC_TINT_OWN, IDS_TINT_OWN},
    {IDC_TINT_COLOUR, IDS_TINT_COLOUR},
    {IDC_OPACITY_LABEL, IDS_OPACITY_LABEL},
    {IDC_SMALL_BORDER, IDS_SMALL_BORDER},
    {IDC_GUARD, IDS_GUARD},
    {IDC_EXCLUDE_GROUP, IDS_EXCLUDE_GROUP},
    {IDC_EXCLUDE_REMOVE, IDS_EXCLUDE_REMOVE},
    {IDC_EXCLUDE_BROWSE, IDS_EXCLUDE_BROWSE},
    {IDC_EXCLUDE_ADD, IDS_EXCLUDE_ADD},
    {IDC_EXCLUDE_CHANGE, IDS_EXCLUDE_CHANGE},
    {IDC_RESTART_EXPLORER, IDS_RESTART_EXPLORER},
    {IDOK, IDS_OK},
    {IDCANCEL, IDS_CANCEL},
    {IDC_APPLY, IDS_APPLY},
    {IDC_USE_DEFAULTS, IDS_USE_DEFAULTS},
    {IDC_EDIT_MACHINE, IDS_EDIT_MACHINE},
    {IDC_COPY_DIAGNOSTICS, IDS_COPY_DIAGNOSTICS},
};

// Indexed by effect number, as is EffectNeeds: both tables must keep the same order, blur,
// acrylic, Mica, Mica Alt, as the effect numbers.
constexpr UINT EffectNames[EffectCount] = {IDS_EFFECT_BLUR, IDS_EFFECT_ACRYLIC, IDS_EFFECT_MICA,
                                           IDS_EFFECT_MICA_ALT};
// What each effect needs, for those this Windows cannot show (acrylic shows everywhere).
constexpr UINT EffectNeeds[EffectCount] = {IDS_EFFECT_NEEDS_BLUR, 0, IDS_EFFECT_NEEDS_MICA,
                                           IDS_EFFECT_NEEDS_MICA_ALT};

// The registry value says whether apps are light, so dark is its 0. If it cannot be read, the
// initial 1 stays and the answer is light.
bool AppsUseDarkMode() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    RegGetValueW(HKEY_CURRENT_USER,
                 L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return light == 0;
}

}  // namespace

void SettingsWindow::Initialize() {
    filling_ = true;
    SetWindowTextW(
        dialog_, LoadText(edited_ == EditedFile::Machine ? IDS_MACHINE_TITLE : IDS_TITLE).c_str());
    for (const auto& entry : ControlTexts) {
        SetDlgItemTextW(dialog_, entry.control, LoadText(entry.text).c_str());
    }
    // The machine's defaults are edited in a window of their own, elevated.
    ShowWindow(Control(IDC_EDIT_MACHINE), edited_ == EditedFile::User ? SW_SHOW : SW_HIDE);
    if (edited_ == EditedFile::User) {
        constexpr UINT SetShield = BCM_FIRST + 0x000C;  // BCM_SETSHIELD
        SendMessageW(Control(IDC_EDIT_MACHINE), SetShield, 0, TRUE);
    }
    SetDlgItemTextW(dialog_, IDC_CONFIG_PATH,
                    FormatText(IDS_CONFIG_PATH, configPath_.c_str()).c_str());
    for (UINT mode : {IDS_TINT_BOTH, IDS_TINT_LIGHT, IDS_TINT_DARK}) {
        SendMessageW(Control(IDC_TINT_MODE), CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(LoadText(mode).c_str()));
    }
    SendMessageW(Control(IDC_TINT_MODE), CB_SETCURSEL, BothModes, 0);
    SendMessageW(Control(IDC_TINT_OPACITY), TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
    SendMessageW(Control(IDC_TINT_OPACITY), TBM_SETPAGESIZE, 0, 16);
    std::wstring missing;
    for (int effect = 0; effect < EffectCount; ++effect) {
        if (!EffectShows(effect, build_)) {
            missing += (missing.empty() ? L"" : L"; ") + LoadText(EffectNeeds[effect]);
        }
    }
    SetDlgItemTextW(dialog_, IDC_EFFECT_NOTE,
                    missing.empty() ? LoadText(IDS_EFFECT_ALL_AVAILABLE).c_str()
                                    : FormatText(IDS_EFFECT_NOTE, build_, missing.c_str()).c_str());
    filling_ = false;
    FollowAppMode();
    Load(ReadFailure::Warn);
    ShowStatus();
}

void SettingsWindow::Load(ReadFailure failure) {
    std::string bytes;
    std::wstring warning;
    if (configPath_.empty()) {
        warning = FormatText(IDS_NO_USER_FOLDER);
    } else {
        DWORD error = ERROR_SUCCESS;
        switch (ReadConfigFile(configPath_, bytes, error, edited_ == EditedFile::User)) {
            case ReadResult::Read:
                if (bytes.size() > Frostvane::IniFile::MaxBytes) {
                    warning = FormatText(IDS_FILE_OVER_BOUND, configPath_.c_str());
                }
                break;
            case ReadResult::TooLarge:
                warning = FormatText(IDS_TOO_LARGE_TO_EDIT, configPath_.c_str());
                break;
            case ReadResult::Refused:
                warning = FormatText(IDS_READ_REFUSED, configPath_.c_str());
                break;
            case ReadResult::Failed:
                // A file that cannot be read now keeps what is shown: a message at every
                // activation would come back with each.
                if (failure == ReadFailure::Quiet) {
                    return;
                }
                // The defaults are shown; Apply reads the file again before it writes anything.
                warning =
                    FormatText(IDS_READ_FAILED, configPath_.c_str(), ErrorText(error).c_str());
                bytes.clear();
                break;
        }
        if (bytes.size() > MaxConfigBytes) {
            bytes.clear();
        }
    }
    underBytes_.clear();
    if (!underPath_.empty()) {
        DWORD error = ERROR_SUCCESS;
        if (ReadConfigFile(underPath_, underBytes_, error, false) != ReadResult::Read) {
            underBytes_.clear();  // as the DLL reads it: the defaults
        }
    }
    policy_ = Frostvane::ReadPolicy();
    loaded_ = ReadState(bytes, underBytes_, policy_, build_);
    under_ = ReadState({}, underBytes_, policy_, build_);
    wanted_ = loaded_;
    ShowState();
    if (failure == ReadFailure::Warn && !warning.empty()) {
        // Told once the window shows; at its start the window is not there yet to own a box.
        if (IsWindowVisible(dialog_)) {
            Warn(warning);
        } else {
            pendingWarning_ = warning;
        }
    }
}

std::wstring SettingsWindow::SourceText(SettingSource source) const {
    switch (source) {
        case SettingSource::User:
            return LoadText(edited_ == EditedFile::User ? IDS_SOURCE_USER : IDS_SOURCE_MACHINE_OWN);
        case SettingSource::Machine:
            return LoadText(IDS_SOURCE_MACHINE);
        case SettingSource::Policy:
            return LoadText(IDS_SOURCE_POLICY);
        default:
            return LoadText(IDS_SOURCE_DEFAULT);
    }
}

void SettingsWindow::ShowSources() {
    // Each value says whose it is; a policy's is locked.
    const struct {
        int control;
        UINT text;
        SettingSource source;
    } switches[] = {{IDC_ENABLED, IDS_ENABLED, wanted_.enabled.source},
                    {IDC_SMALL_BORDER, IDS_SMALL_BORDER, wanted_.smallBorder.source},
                    {IDC_GUARD, IDS_GUARD, wanted_.guard.source}};
    for (const auto& entry : switches) {
        SetDlgItemTextW(dialog_, entry.control,
                        (LoadText(entry.text) + SourceText(entry.source)).c_str());
        EnableWindow(Control(entry.control), entry.source != SettingSource::Policy);
    }
    std::wstring effect = SourceText(wanted_.effect.source);
    SetDlgItemTextW(dialog_, IDC_EFFECT_SOURCE, effect.c_str());
    EnableWindow(Control(IDC_EFFECT), wanted_.effect.source != SettingSource::Policy);
}

void SettingsWindow::ShowState() {
    filling_ = true;
    CheckDlgButton(dialog_, IDC_ENABLED, wanted_.enabled.value ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog_, IDC_SMALL_BORDER,
                   wanted_.smallBorder.value ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog_, IDC_GUARD, wanted_.guard.value ? BST_CHECKED : BST_UNCHECKED);
    // Only what this Windows shows, and the effect in use even when it does not show here.
    const HWND effects = Control(IDC_EFFECT);
    SendMessageW(effects, CB_RESETCONTENT, 0, 0);
    for (int effect = 0; effect < EffectCount; ++effect) {
        const bool shows = EffectShows(effect, build_);
        if (!shows && effect != wanted_.effect.value) {
            continue;
        }
        std::wstring name = LoadText(EffectNames[effect]);
        if (!shows) {
            name += LoadText(IDS_EFFECT_NOT_HERE);
        }
        const LRESULT index =
            SendMessageW(effects, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SendMessageW(effects, CB_SETITEMDATA, index, effect);
        if (effect == wanted_.effect.value) {
            SendMessageW(effects, CB_SETCURSEL, index, 0);
        }
    }
    filling_ = false;
    ShowTint();
    ShowExclusions(-1);
    ShowApplyState();
}

void SettingsWindow::ShowTint() {
    filling_ = true;
    const bool own = wanted_.ownTint[tintMode_];
    const Sourced<Tint>& shown = own ? wanted_.tints[tintMode_] : wanted_.tints[BothModes];
    const Tint& tint = shown.value;
    SetDlgItemTextW(dialog_, IDC_TINT_SOURCE,
                    FormatText(IDS_TINT_SOURCE, SourceText(shown.source).c_str()).c_str());
    CheckDlgButton(dialog_, IDC_TINT_OWN, own ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(Control(IDC_TINT_OWN), tintMode_ != BothModes);
    EnableWindow(Control(IDC_TINT_COLOUR), own);
    EnableWindow(Control(IDC_TINT_OPACITY), own);
    SendMessageW(Control(IDC_TINT_OPACITY), TBM_SETPOS, TRUE, tint.a);
    SetDlgItemTextW(dialog_, IDC_OPACITY_VALUE,
                    FormatText(IDS_OPACITY_FORMAT, tint.a, (tint.a * 100 + 127) / 255).c_str());
    if (swatch_) {
        DeleteObject(swatch_);
    }
    swatch_ = CreateSolidBrush(RGB(tint.r, tint.g, tint.b));
    InvalidateRect(Control(IDC_TINT_SWATCH), nullptr, TRUE);
    filling_ = false;
}

void SettingsWindow::ShowExclusions(int select) {
    filling_ = true;
    const HWND list = Control(IDC_EXCLUDE_LIST);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    // The file under it's first, marked, then the edited file's own: both count.
    const std::wstring mark = SourceText(SettingSource::Machine);
    for (const std::wstring& location : wanted_.defaultExclusions) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>((location + mark).c_str()));
    }
    for (const ConfigEntry& entry : wanted_.exclusions) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.value.c_str()));
    }
    SendMessageW(list, LB_SETCURSEL, select, 0);
    filling_ = false;
}

// Reads the state afresh at each call and keeps none of it, so it must be called again after
// anything that changes the guard or restarts Explorer.
void SettingsWindow::ShowStatus() {
    const FrostvaneStatus status = ReadStatus();
    SetDlgItemTextW(dialog_, IDC_STATUS_REGISTERED,
                    status.registeredPath.empty()
                        ? LoadText(IDS_NOT_REGISTERED).c_str()
                        : FormatText(IDS_REGISTERED, status.registeredPath.c_str()).c_str());
    SetDlgItemTextW(dialog_, IDC_STATUS_LOADED,
                    LoadText(status.loadedByExplorer ? IDS_LOADED : IDS_NOT_LOADED).c_str());
    // The held case is tested first because its count is normally nonzero as well. A count below
    // the limit gets the counting text, and the button to clear it is already enabled then.
    const std::wstring guard = status.guardHolds ? FormatText(IDS_GUARD_HOLDS, status.uncleanStarts)
                               : status.uncleanStarts != 0
                                   ? FormatText(IDS_GUARD_COUNTING, status.uncleanStarts)
                                   : LoadText(IDS_GUARD_CLEAR);
    SetDlgItemTextW(dialog_, IDC_STATUS_GUARD, guard.c_str());
    EnableWindow(Control(IDC_CLEAR_GUARD), status.uncleanStarts != 0);
    SetDlgItemTextW(
        dialog_, IDC_LOG_PATH,
        status.logPath.empty() ? LoadText(IDS_NO_LOG_PATH).c_str() : status.logPath.c_str());
}

void SettingsWindow::ShowApplyState() {
    ShowSources();  // a value chosen here is the user's own now
    EnableWindow(Control(IDC_APPLY), !(wanted_ == loaded_));
}

void SettingsWindow::FollowAppMode() {
    // The title bar follows the user's app mode, as Windows' own windows do.
    const BOOL dark = AppsUseDarkMode() ? TRUE : FALSE;
    constexpr DWORD ImmersiveDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    // The attribute is a four-byte BOOL, hence BOOL rather than bool above. The result is ignored:
    // a Windows that does not know the attribute returns an error and keeps its usual title bar.
    DwmSetWindowAttribute(dialog_, ImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace FrostvaneSettings
