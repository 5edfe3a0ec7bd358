// Diagnostics for a bug report: gathered from this PC, put on the clipboard and into a file,
// from the window's preview or from the command line (/diagnostics).
#pragma once

#include <windows.h>

#include <string>

#include "diagnostics_report.h"

namespace FrostvaneSettings {

// The command line's switch, its optional file after it, and the flag that keeps the user's
// names and locations in.
inline constexpr wchar_t DiagnosticsSwitch[] = L"/diagnostics";
inline constexpr wchar_t DiagnosticsFullSwitch[] = L"/full";

// What the report says now: the user's config.ini over `machinePath`.
DiagnosticsFacts GatherDiagnostics(const std::wstring& machinePath);

// The text as the clipboard's Unicode text; ERROR_SUCCESS, or why it is not there (another
// program holding the clipboard: ERROR_ACCESS_DENIED).
DWORD CopyToClipboard(HWND owner, const std::wstring& text);
// The text as UTF-8 (with its mark, as Notepad reads it) in `path`, replaced whole;
// ERROR_SUCCESS or Windows' error.
DWORD WriteDiagnosticsFile(const std::wstring& path, const std::wstring& text);
// The user's Desktop (their Documents when there is none), with the report's file name.
std::wstring DefaultDiagnosticsPath();

// FrostvaneSettings.exe /diagnostics [file] [/full]: the exit code (docs/settings-app.md).
int RunDiagnosticsSwitch(const std::wstring& machinePath, int count, wchar_t** arguments);

// The preview: the report shown, read-only, redacted until the user ticks the box; Copy and
// Save put what is shown on the clipboard and into a file the user picks.
void ShowDiagnosticsPreview(HINSTANCE instance, HWND owner, const std::wstring& machinePath);

}  // namespace FrostvaneSettings
