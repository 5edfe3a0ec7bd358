// Texts of the string table, and Windows' descriptions of errors.
#include "strings.h"

#include <cstdarg>
#include <cwchar>

namespace FrostvaneSettings {

// The text handed out this way need not end in a null, so the string is built from the returned
// length.
std::wstring LoadText(UINT id) {
    const wchar_t* text = nullptr;
    // With no buffer, LoadStringW hands out the resource's own read-only text.
    const int length =
        LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

// The arguments must match the format's placeholders, and strings go in as c_str(). A result that
// does not fit the 4096 characters makes vswprintf return a negative number; the unfilled format
// is then returned.
std::wstring FormatText(UINT id, ...) {
    const std::wstring format = LoadText(id);
    wchar_t buffer[4096];
    va_list args;
    va_start(args, id);
    const int length = vswprintf(buffer, 4096, format.c_str(), args);
    va_end(args);
    return length < 0 ? format : std::wstring(buffer, static_cast<size_t>(length));
}

// Trailing line ends, spaces and full stops go, so "Access is denied.\r\n" becomes "Access is
// denied" and fits inside a sentence. A code without a description comes back as its decimal
// number.
std::wstring ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring result = length && text ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' ||
                               result.back() == L' ' || result.back() == L'.')) {
        result.pop_back();
    }
    return result.empty() ? std::to_wstring(error) : result;
}

}  // namespace FrostvaneSettings
