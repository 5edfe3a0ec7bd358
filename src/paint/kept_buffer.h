// The paint buffer each painting thread keeps: one 32-bit top-down DIB section and its DC,
// grown as needed, freed when the thread ends and when the DLL is unloaded. Making and
// freeing a DC and a DIB section for every text costs more than drawing the text.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Frostvane {

// The most pixels a kept buffer holds; a larger text is buffered for its drawing alone.
constexpr long long KeptBufferMaxPixels = 1 << 19;

// The calling thread's buffer, at least `width` by `height` pixels, its DC's logical
// origin at `origin` and its clip the top-left `width` by `height` pixels, which hold what
// the last drawing left. Null members when none could be had.
struct KeptBuffer {
    HDC dc = nullptr;
    uint32_t* bits = nullptr;  // row 0 first
    int stride = 0;            // pixels from one row to the next

    // Makes the top-left `width` by `height` pixels transparent black.
    void Clear(int width, int height) const noexcept;
};
KeptBuffer ThreadKeptBuffer(int width, int height, POINT origin) noexcept;

// The calling thread's buffer DC draws with a font of `font`, which it keeps while its texts
// ask for the same: the LOGFONT decides the glyphs, and selecting a font makes GDI realize
// it. No font of a caller is ever selected into the kept DC. False when none could be made.
bool SelectKeptFont(const LOGFONTW& font) noexcept;

// The calling thread's buffer is freed (its next text makes another).
void ReleaseThreadKeptBuffer() noexcept;
// The DLL is unloading: every thread's buffer is freed.
void ReleaseAllKeptBuffers() noexcept;

}  // namespace Frostvane
