// Each painting thread's kept paint buffer, freed when its thread ends and at unload.
#include "paint/kept_buffer.h"

#include "hook/hook_table.h"
#include "paint/text_cache.h"
#include "platform/fiber_local.h"
#include "platform/scoped.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace Frostvane {

namespace {

struct Buffer {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ original = nullptr;  // the DC's own bitmap, selected back before it is deleted
    HGDIOBJ originalFont = nullptr;
    HFONT font = nullptr;  // made from `logicalFont`, selected while it is kept
    LOGFONTW logicalFont{};
    uint32_t fontGeneration = 0;  // the cache's generation `font` was made under
    HRGN clip = nullptr;
    uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;

    void Free() noexcept {
        if (dc && original) {
            SelectObject(dc, original);
        }
        if (dc && originalFont) {
            SelectObject(dc, originalFont);
        }
        if (font) {
            DeleteObject(font);
        }
        if (bitmap) {
            DeleteObject(bitmap);
        }
        if (dc) {
            DeleteDC(dc);
        }
        if (clip) {
            DeleteObject(clip);
        }
        dc = nullptr;
        bitmap = nullptr;
        original = nullptr;
        originalFont = nullptr;
        font = nullptr;
        clip = nullptr;
        bits = nullptr;
        width = 0;
        height = 0;
    }
    ~Buffer() { Free(); }
};

FiberLocal<Buffer> ThreadBuffer;

// Makes the buffer `width` by `height` pixels; false, with nothing kept, when it cannot.
bool Grow(Buffer& buffer, int width, int height) noexcept {
    buffer.Free();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A DC of the screen's kind, made past the detour: it continues no paint of a window.
    buffer.dc = Unhooked<HookCreateCompatibleDC>()(nullptr);
    buffer.bitmap = CreateDIBSection(buffer.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    buffer.clip = CreateRectRgn(0, 0, 0, 0);
    if (!buffer.dc || !buffer.bitmap || !bits || !buffer.clip) {
        buffer.Free();
        return false;
    }
    buffer.original = SelectObject(buffer.dc, buffer.bitmap);
    buffer.bits = static_cast<uint32_t*>(bits);
    buffer.width = width;
    buffer.height = height;
    return true;
}

}  // namespace

KeptBuffer ThreadKeptBuffer(int width, int height, POINT origin) noexcept {
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > KeptBufferMaxPixels) {
        return {};
    }
    Buffer* buffer = ThreadBuffer.Get();
    if (!buffer) {
        return {};
    }
    if (width > buffer->width || height > buffer->height) {
        // Grown past what either side needs now, so that a few wider texts settle it.
        const int grownWidth = std::max(width, buffer->width);
        const int grownHeight = std::max(height, buffer->height);
        if (static_cast<long long>(grownWidth) * grownHeight > KeptBufferMaxPixels ||
            !Grow(*buffer, grownWidth, grownHeight)) {
            if (!Grow(*buffer, width, height)) {
                return {};
            }
        }
    }
    GdiFlush();  // GDI may still be drawing into the bits
    SetWindowOrgEx(buffer->dc, origin.x, origin.y, nullptr);
    SetRectRgn(buffer->clip, 0, 0, width, height);  // device units
    SelectClipRgn(buffer->dc, buffer->clip);
    return KeptBuffer{buffer->dc, buffer->bits, buffer->width};
}

bool SelectKeptFont(const LOGFONTW& font) noexcept {
    Buffer* buffer = ThreadBuffer.Find();
    if (!buffer || !buffer->dc) {
        return false;
    }
    // Renewed with the cache: after WM_FONTCHANGE one LOGFONT may map to another face.
    const uint32_t generation = TextCacheGeneration();
    if (buffer->font && buffer->fontGeneration == generation &&
        std::memcmp(&buffer->logicalFont, &font, sizeof font) == 0) {
        return true;
    }
    if (buffer->font && buffer->fontGeneration != generation) {
        // Out before its successor is made: a font resource removed stays loaded as long as
        // a DC uses a font of it.
        SelectObject(buffer->dc, buffer->originalFont);
        DeleteObject(buffer->font);
        buffer->font = nullptr;
        buffer->originalFont = nullptr;
    }
    HFONT made = CreateFontIndirectW(&font);
    if (!made) {
        return false;
    }
    const HGDIOBJ previous = SelectObject(buffer->dc, made);
    if (!previous) {
        DeleteObject(made);
        return false;
    }
    if (buffer->font) {
        DeleteObject(buffer->font);
    } else {
        buffer->originalFont = previous;
    }
    buffer->font = made;
    buffer->logicalFont = font;
    buffer->fontGeneration = generation;
    return true;
}

void KeptBuffer::Clear(int width, int height) const noexcept {
    for (int row = 0; row < height; ++row) {
        std::memset(bits + static_cast<size_t>(row) * stride, 0,
                    static_cast<size_t>(width) * sizeof(uint32_t));
    }
}

void ReleaseThreadKeptBuffer() noexcept {
    if (Buffer* buffer = ThreadBuffer.Find()) {
        buffer->Free();
    }
}

void ReleaseAllKeptBuffers() noexcept {
    ThreadBuffer.FreeAll();
}

}  // namespace Frostvane
