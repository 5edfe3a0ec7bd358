// Whether an ExtTextOutW comes from the text services' own drawing, kept per stretch of code:
// their composition text is drawn by msctf.dll and must stay as it is.
#pragma once

namespace Frostvane {

// True when the code at `caller` is the text services' msctf.dll. Only code not seen last
// costs a look at its image's headers and file name.
bool IsTextServicesCaller(const void* caller) noexcept;

}  // namespace Frostvane
