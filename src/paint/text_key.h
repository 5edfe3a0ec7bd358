// What decides the pixels of one composited text drawing, written as bytes: the key under
// which the cache of composited text keeps them. Built on the stack, so a lookup allocates
// nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Frostvane {

class TextKey {
public:
    // A key longer than this (a long text, a long lpDx) is not kept.
    static constexpr size_t Capacity = 1024;

    // Each value's every byte decides: types with padding are added field by field.
    template <typename T>
    void Add(const T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T> &&
                      std::has_unique_object_representations_v<T>);
        Append(&value, sizeof value);
    }
    void Append(const void* data, size_t size) noexcept {
        if (!usable_ || size > Capacity - size_) {
            usable_ = false;
            return;
        }
        std::memcpy(bytes_ + size_, data, size);
        size_ += size;
    }
    // Something the key cannot hold decides the pixels: nothing is kept or looked up.
    void Refuse() noexcept { usable_ = false; }

    bool usable() const noexcept { return usable_; }
    const unsigned char* data() const noexcept { return bytes_; }
    size_t size() const noexcept { return size_; }

private:
    unsigned char bytes_[Capacity];
    size_t size_ = 0;
    bool usable_ = true;
};

// Which route drew the pixels: the same arguments draw differently through each.
enum class TextRoute : unsigned char { DrawText = 1, ExtTextOut = 2, ThemeText = 3 };

}  // namespace Frostvane
