// The loaded PE image that holds an address, found by reading its headers with bounded reads.
#pragma once

#include <windows.h>

namespace Frostvane {

// The base of the loaded image that contains `address`, or null. Always sets the last
// error: 0, or ERROR_BAD_EXE_FORMAT, ERROR_INVALID_EXE_SIGNATURE or ERROR_EXE_MARKED_INVALID.
// Reads nothing outside the allocation that holds `address`. `imageSize`, when given, gets the
// image's SizeOfImage (0 with a null answer).
HMODULE ModuleFromAddress(const void* address, SIZE_T* imageSize = nullptr) noexcept;

}  // namespace Frostvane
