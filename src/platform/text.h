// Text as Windows hands it over: decimal numbers, and names compared with ASCII case folding.
#pragma once

#include <string_view>

namespace Frostvane {

// Leading white space, an optional sign, then decimal digits up to the first other character;
// 0 without digits; saturates at the 32-bit limits.
int ParseDecimalInt(const wchar_t* text) noexcept;

// A-Z lowered; every other character, non-ASCII letters included, as it is.
constexpr wchar_t AsciiLower(wchar_t c) noexcept {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The same text once A-Z are lowered on both sides.
constexpr bool EqualsIgnoringAsciiCase(std::wstring_view text, std::wstring_view other) noexcept {
    if (text.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(other[i])) {
            return false;
        }
    }
    return true;
}

constexpr bool EndsWithIgnoringAsciiCase(std::wstring_view text,
                                         std::wstring_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace Frostvane
