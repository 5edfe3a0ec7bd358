// Self-registration as an in-process COM server and browser helper object.
#pragma once

#include <windows.h>

#include <string>

namespace Frostvane {

// The class identifier as registry text, braces included, hexadecimal digits in capitals.
extern const std::wstring ClsidString;

}  // namespace Frostvane
