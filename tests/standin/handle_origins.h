// Who opened each kernel handle of the process: ntdll's functions that make a handle are
// watched from the start on, each new handle noted with the return addresses of its call.
#pragma once

#include <windows.h>

#include <string>

bool InstallHandleOrigins();

// "NtCreateEvent#12<kernelbase.dll+76215<explorer.exe+3fa50<...": the function that made the
// handle of that value last, its order among the handles made, and its callers as module and
// offset; "origin-unknown" for a handle made before the watch or by a function not watched.
std::wstring HandleOrigin(unsigned value);

// The file name of the module that `address` lies in ("?" when none), and in `owner` its base.
std::wstring ModuleNameAt(const void* address, HMODULE* owner = nullptr);
