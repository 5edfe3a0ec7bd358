// Frames of the stand-in: 32-bit top-down pictures whose fourth byte is the pixel's alpha,
// stored as BMP files so that tests, benchmarks and the demo can read pixels and alpha back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row from the top

    Frame() = default;
    Frame(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    uint32_t& At(int x, int y) { return pixels[size_t(y) * width + x]; }
    bool Empty() const { return pixels.empty(); }
};

inline uint32_t AlphaOf(uint32_t p) {
    return p >> 24;
}
inline uint32_t RgbOf(uint32_t p) {
    return p & 0x00FFFFFF;
}

bool WriteFrameBmp(const std::wstring& path, const Frame& frame);
bool ReadFrameBmp(const std::wstring& path, Frame& frame);
