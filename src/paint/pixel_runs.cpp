// Runs of pixels: a header of two counts (transparent pixels skipped, pixels kept), then the
// kept pixels; a run goes on from the end of a row to the start of the next.
#include "paint/pixel_runs.h"

#include <cstring>

namespace Frostvane {

namespace {

struct RunHeader {
    uint32_t skipped;
    uint32_t kept;
};
static_assert(sizeof(RunHeader) == 8);

// The writer goes over every pixel of every new text: where the linker happened to place
// it moved a new text on the wide paths by some 1.5 us of 68 (its loop across a cache line's
// edge), so it starts on a line of its own.
#if defined(__GNUC__)
#define FROSTVANE_LOOP_ALIGNED __attribute__((aligned(64)))
#else
#define FROSTVANE_LOOP_ALIGNED
#endif

}  // namespace

FROSTVANE_LOOP_ALIGNED bool WritePixelRuns(const uint32_t* bits, int stride, int width, int height,
                                           unsigned char* runs, size_t capacity,
                                           size_t* written) noexcept {
    unsigned char* out = runs;
    unsigned char* const end = runs + capacity;
    RunHeader* open = nullptr;
    uint32_t skipped = 0;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = bits + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = row[x];
            if (!pixel) {
                open = nullptr;
                ++skipped;
                continue;
            }
            if (!open) {
                if (end - out < static_cast<ptrdiff_t>(sizeof(RunHeader) + sizeof(pixel))) {
                    return false;
                }
                open = reinterpret_cast<RunHeader*>(out);
                open->skipped = skipped;
                open->kept = 0;
                out += sizeof(RunHeader);
                skipped = 0;
            } else if (end - out < static_cast<ptrdiff_t>(sizeof(pixel))) {
                return false;
            }
            std::memcpy(out, &pixel, sizeof pixel);
            out += sizeof pixel;
            ++open->kept;
        }
    }
    *written = static_cast<size_t>(out - runs);
    return true;
}

void ReadPixelRuns(const unsigned char* runs, size_t size, uint32_t* bits, int stride, int width,
                   int height) noexcept {
    const size_t columns = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
        std::memset(bits + static_cast<size_t>(y) * stride, 0, columns * sizeof(uint32_t));
    }
    const size_t total = columns * static_cast<size_t>(height);
    const unsigned char* in = runs;
    const unsigned char* const end = runs + size;
    size_t at = 0;  // pixels from the box's top-left corner, row after row
    while (end - in >= static_cast<ptrdiff_t>(sizeof(RunHeader))) {
        RunHeader header;
        std::memcpy(&header, in, sizeof header);
        in += sizeof header;
        at += header.skipped;
        size_t left = header.kept;
        // Runs written for another box never reach past this one.
        if (at > total || left > total - at ||
            left > static_cast<size_t>(end - in) / sizeof(uint32_t)) {
            return;
        }
        while (left) {
            const size_t x = at % columns;
            const size_t y = at / columns;
            const size_t count = left < columns - x ? left : columns - x;
            std::memcpy(bits + y * static_cast<size_t>(stride) + x, in, count * sizeof(uint32_t));
            in += count * sizeof(uint32_t);
            at += count;
            left -= count;
        }
    }
}

}  // namespace Frostvane
