// Test support: a 32-bit top-down DIB section selected into a memory DC, whose pixels the
// test reads back as 0xAARRGGBB.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// A failed construction is not reported by itself: ok() tells, and At() and Pixels() need it true,
// since they read the pixels without a null check.
class Dib {
public:
    Dib(int width, int height, uint32_t fill = 0) : width_(width), height_(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes row 0 the top one, which At() relies on: in a 64-wide bitmap,
        // (10, 8) is element 8 * 64 + 10 = 522.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels_ = static_cast<uint32_t*>(bits);
        previous_ = SelectObject(dc_, bitmap_);
        Fill(fill);
    }
    ~Dib() {
        // A bitmap still selected into a DC cannot be deleted, so the DC's first bitmap goes back
        // in before the deletes.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    bool ok() const { return dc_ && bitmap_ && pixels_; }
    HDC dc() const { return dc_; }
    // The pixels themselves, for writers that flush GDI once for many of them; null on failure.
    uint32_t* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void Fill(uint32_t value) {
        if (!pixels_) {
            return;
        }
        // GDI may batch drawing calls; without the flush, earlier ones could land on top of the
        // new fill.
        GdiFlush();
        for (int i = 0; i < width_ * height_; ++i) {
            pixels_[i] = value;
        }
    }
    uint32_t At(int x, int y) const {
        GdiFlush();
        return pixels_[y * width_ + x];
    }
    std::vector<uint32_t> Pixels() const {
        GdiFlush();
        return std::vector<uint32_t>(pixels_, pixels_ + width_ * height_);
    }

private:
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    uint32_t* pixels_ = nullptr;
};

// Right and bottom edges are outside: {10, 8, 20, 16} holds (10, 8) but not (20, 16).
inline bool Inside(const RECT& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}
