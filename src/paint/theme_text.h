// Theme text redrawn with per-pixel alpha through a transparent paint buffer.
#pragma once

#include "platform/thread_set.h"

namespace Frostvane {

// The threads inside the unhooked DrawThemeTextEx that MyDrawThemeTextEx calls: the GDI
// text that it draws itself passes through the text detours.
extern ThreadSet ThemeTextActiveSet;

}  // namespace Frostvane
