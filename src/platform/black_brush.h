// The process's one solid black brush, never deleted: black is what the compositor shows as
// the backdrop.
#pragma once

#include <windows.h>

#include <atomic>

namespace Frostvane {

extern std::atomic<HBRUSH> BlackBrush;  // null until the first SolidBlackBrush()

// The brush, made at the first call on any thread; null only when GDI could not make it.
HBRUSH SolidBlackBrush() noexcept;

}  // namespace Frostvane
