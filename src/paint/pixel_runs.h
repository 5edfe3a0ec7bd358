// Pixels kept as runs: composited text leaves most of its box transparent (all four bytes zero;
// in a folder view's cell about 85% of it), so only the other pixels are kept, each run of them
// after the count of transparent pixels before it. Lossless: a pixel is skipped only when it is
// exactly zero. Fewer bytes kept is fewer new pages touched while the cache fills, which under
// Wine cost more than writing the runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Frostvane {

// Writes `width` by `height` pixels of `bits` (rows `stride` pixels apart) as runs into `runs`,
// 4-byte aligned, in one pass, and their size into `*written`; false when they would not fit in
// `capacity` bytes.
bool WritePixelRuns(const uint32_t* bits, int stride, int width, int height, unsigned char* runs,
                    size_t capacity, size_t* written) noexcept;
// Sets `width` by `height` pixels of `bits` to what `runs` (`size` bytes) holds: every pixel,
// the transparent ones included.
void ReadPixelRuns(const unsigned char* runs, size_t size, uint32_t* bits, int stride, int width,
                   int height) noexcept;

}  // namespace Frostvane
