// The diagnostics' preview: the report shown read-only as it would be sent, the user's names
// and locations replaced until the box is ticked; Copy and Save hand on what is shown.
#include <shobjidl.h>
#include <wrl/client.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "diagnostics.h"
#include "resource.h"
#include "strings.h"

namespace FrostvaneSettings {

namespace {

struct Preview {
    std::wstring redacted;
    std::wstring full;
    const std::wstring& Shown(HWND dialog) const {
        return IsDlgButtonChecked(dialog, IDC_DIAG_INCLUDE) == BST_CHECKED ? full : redacted;
    }
};

constexpr struct {
    int control;
    UINT text;
} PreviewTexts[] = {
    {IDC_DIAG_INCLUDE, IDS_DIAG_INCLUDE}, {IDC_DIAG_NOTE, IDS_DIAG_NOTE},
    {IDC_DIAG_COPY, IDS_DIAG_COPY},       {IDC_DIAG_SAVE, IDS_DIAG_SAVE},
    {IDCANCEL, IDS_DIAG_CLOSE},
};

void Warn(HWND dialog, const std::wstring& text) {
    MessageBoxW(dialog, text.c_str(), LoadText(IDS_DIAG_TITLE).c_str(), MB_OK | MB_ICONWARNING);
}

// The file the user picks, from the Desktop with the report's name; empty when cancelled.
std::wstring PickFile(HWND dialog) {
    Microsoft::WRL::ComPtr<IFileSaveDialog> picker;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&picker)))) {
        return {};
    }
    const std::wstring suggested = DefaultDiagnosticsPath();
    const size_t slash = suggested.find_last_of(L'\\');
    Microsoft::WRL::ComPtr<IShellItem> folder;
    if (slash != std::wstring::npos &&
        SUCCEEDED(SHCreateItemFromParsingName(suggested.substr(0, slash).c_str(), nullptr,
                                              IID_PPV_ARGS(&folder)))) {
        picker->SetFolder(folder.Get());
    }
    const std::wstring types = LoadText(IDS_DIAG_FILE_TYPE);
    const COMDLG_FILTERSPEC filter[] = {{types.c_str(), L"*.txt"}};
    picker->SetFileTypes(1, filter);
    picker->SetDefaultExtension(L"txt");
    picker->SetFileName(suggested.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
    picker->SetTitle(LoadText(IDS_DIAG_SAVE_TITLE).c_str());
    Microsoft::WRL::ComPtr<IShellItem> item;
    wchar_t* path = nullptr;
    if (picker->Show(dialog) != S_OK || FAILED(picker->GetResult(&item)) ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return {};
    }
    const std::wstring picked = path;
    CoTaskMemFree(path);
    return picked;
}

void Command(HWND dialog, const Preview& preview, int id) {
    switch (id) {
        case IDC_DIAG_INCLUDE:
            SetDlgItemTextW(dialog, IDC_DIAG_TEXT, preview.Shown(dialog).c_str());
            SetDlgItemTextW(dialog, IDC_DIAG_STATUS, L"");
            return;
        case IDC_DIAG_COPY:
            if (const DWORD error = CopyToClipboard(dialog, preview.Shown(dialog));
                error != ERROR_SUCCESS) {
                Warn(dialog, FormatText(IDS_DIAG_CLIPBOARD_FAILED, ErrorText(error).c_str()));
            } else {
                SetDlgItemTextW(dialog, IDC_DIAG_STATUS, LoadText(IDS_DIAG_STATUS_COPIED).c_str());
            }
            return;
        case IDC_DIAG_SAVE: {
            const std::wstring path = PickFile(dialog);
            if (path.empty()) {
                return;
            }
            if (const DWORD error = WriteDiagnosticsFile(path, preview.Shown(dialog));
                error != ERROR_SUCCESS) {
                Warn(dialog,
                     FormatText(IDS_DIAG_SAVE_FAILED_HERE, path.c_str(), ErrorText(error).c_str()));
            } else {
                SetDlgItemTextW(dialog, IDC_DIAG_STATUS,
                                FormatText(IDS_DIAG_STATUS_SAVED, path.c_str()).c_str());
            }
            return;
        }
        case IDCANCEL:
            EndDialog(dialog, 0);
            return;
        default:
            return;
    }
}

INT_PTR CALLBACK PreviewProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* preview = reinterpret_cast<const Preview*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            preview = reinterpret_cast<const Preview*>(lParam);
            SetWindowTextW(dialog, LoadText(IDS_DIAG_TITLE).c_str());
            for (const auto& entry : PreviewTexts) {
                SetDlgItemTextW(dialog, entry.control, LoadText(entry.text).c_str());
            }
            SendDlgItemMessageW(dialog, IDC_DIAG_TEXT, EM_SETLIMITTEXT, 0, 0);
            SetDlgItemTextW(dialog, IDC_DIAG_TEXT, preview->redacted.c_str());
            // Read from its top, nothing selected (the dialog manager would select it all).
            SetFocus(GetDlgItem(dialog, IDC_DIAG_TEXT));
            SendDlgItemMessageW(dialog, IDC_DIAG_TEXT, EM_SETSEL, 0, 0);
            return FALSE;
        case WM_COMMAND:
            if (preview) {
                Command(dialog, *preview, LOWORD(wParam));
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void ShowDiagnosticsPreview(HINSTANCE instance, HWND owner, const std::wstring& machinePath) {
    const DiagnosticsFacts facts = GatherDiagnostics(machinePath);
    const Preview preview{AssembleDiagnostics(facts, Disclosure::Redacted),
                          AssembleDiagnostics(facts, Disclosure::Full)};
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_DIAGNOSTICS), owner, PreviewProc,
                    reinterpret_cast<LPARAM>(&preview));
}

}  // namespace FrostvaneSettings
