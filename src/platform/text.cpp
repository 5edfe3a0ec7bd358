/*
 * Reads a number into a sum wider than int and clamps it at each digit, so that a digit run of any
 * length cannot overflow.
 */
#include "platform/text.h"

#include <climits>

namespace Frostvane {

namespace {

bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

int ParseDecimalInt(const wchar_t* text) noexcept {
    while (IsBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == L'+' || *text == L'-') {
        negative = *text == L'-';
        ++text;
    }
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            // One past INT_MAX is the size of INT_MIN: "-2147483648" stays exact, while
            // "2147483648" is cut to INT_MAX below.
            value = static_cast<long long>(INT_MAX) + 1;  // keeps the sum bounded
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace Frostvane
