// The stand-in's log: one line per observation, for the tests to read back.
#pragma once

bool OpenLog(const wchar_t* path);
void CloseLog();
// printf-style, wide; a newline is added.
void LogLine(const wchar_t* format, ...);
