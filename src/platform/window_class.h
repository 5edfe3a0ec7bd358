// A window's class name, read once into a buffer on the stack.
#pragma once

#include <windows.h>

#include <string_view>

namespace Frostvane {

// Empty when the name cannot be read.
class WindowClassName {
public:
    explicit WindowClassName(HWND window) noexcept {
        length_ = window ? GetClassNameW(window, text_, Capacity) : 0;
        if (length_ < 0) {
            length_ = 0;
        }
    }
    std::wstring_view View() const noexcept { return {text_, static_cast<size_t>(length_)}; }
    bool Is(std::wstring_view name) const noexcept { return View() == name; }

private:
    static constexpr int Capacity = 260;
    wchar_t text_[Capacity];
    int length_;
};

}  // namespace Frostvane
