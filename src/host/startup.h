// The start-up sequence of each creation of the browser helper object.
#pragma once

namespace Frostvane {

// The steps from GDI+ to the settings, run by CreateInstance unless Escape is held or the
// host is not Explorer.
void RunStartup() noexcept;

}  // namespace Frostvane
