// frostvane.log: one small text file a user can send, under %LOCALAPPDATA%\Frostvane. Written
// at start-up and when the settings are read, never on a paint path; a log that cannot be
// written costs nothing but its lines.
#pragma once

#include <windows.h>

#include <string>

namespace Frostvane::Log {

// Above this size the file is moved aside as frostvane.old.log and a new one begun, so the
// two together stay under about 400 KiB.
inline constexpr DWORD MaxBytes = 192 * 1024;
// A log that cannot be moved aside takes its lines past MaxBytes; above this size it is
// emptied where it is instead.
inline constexpr DWORD StuckMaxBytes = 4 * MaxBytes;

// Appends one line: the local time, the process and thread ids, then the formatted text
// (the C runtime's vswprintf format, %ls for a wide string and %hs for a narrow one; at most
// about 1000 characters).
void Line(const wchar_t* format, ...) noexcept;
// The log's full path, or empty when no directory can be named.
std::wstring Path();

}  // namespace Frostvane::Log
