// config.ini's bytes as lines of code units: decoded, parsed and encoded again.
#include "config_document.h"

#include <windows.h>

#include "platform/text.h"

namespace FrostvaneSettings {

namespace {

// ASCII blanks and the DOS end-of-file mark: in an 8-bit file a unit above 0x7F may be part of
// a character, never a blank.
bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f' || c == 0x1A;
}

}  // namespace

bool ConfigDocument::IsLineEnd(wchar_t c) noexcept {
    return c == L'\r' || c == L'\n';
}

// Nothing is decoded here: in an 8-bit file each byte becomes one unit, so "é" in UTF-8 (C3 A9) is
// held as 0x00C3 0x00A9 until Text() converts it.
ConfigDocument::ConfigDocument(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 &&
        ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        encoding_ = byte(0) == 0xFF ? Encoding::Utf16Le : Encoding::Utf16Be;
        bom_ = bytes.substr(0, 2);
        size_t i = 2;
        // Stops while a full pair remains. For FF FE 41 00 42 it stores 0x0041 and leaves i at 4,
        // so the lone 42 goes to oddByte_; with an even length, i equals the size and substr gives
        // an empty string.
        for (; i + 1 < bytes.size(); i += 2) {
            units_ += encoding_ == Encoding::Utf16Le
                          ? static_cast<wchar_t>(byte(i) | byte(i + 1) << 8)
                          : static_cast<wchar_t>(byte(i) << 8 | byte(i + 1));
        }
        oddByte_ = bytes.substr(i);
    } else {
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
            encoding_ = Encoding::Utf8;
            bom_ = bytes.substr(0, 3);
            bytes.remove_prefix(3);
        }
        units_.reserve(bytes.size());
        for (char c : bytes) {
            // The step through unsigned char keeps byte E9 at 0x00E9; where char is signed, a
            // direct cast would sign-extend it to 0xFFE9.
            units_ += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
    }
    // New lines end as the file's first line does.
    const size_t end = units_.find_first_of(L"\r\n");
    if (end != std::wstring::npos) {
        // compare() clamps its length at the end of the text, so a lone final "\r" is taken as a
        // one-unit line end. A file without line ends keeps the "\r\n" default.
        lineEnd_ = units_.compare(end, 2, L"\r\n") == 0 ? L"\r\n" : units_.substr(end, 1);
    }
}

// Undoes the constructor unit by unit, so an unedited document gives back its exact input.
std::string ConfigDocument::Bytes() const {
    std::string bytes = bom_;
    for (wchar_t unit : units_) {
        switch (encoding_) {
            case Encoding::Utf16Le:
                bytes += static_cast<char>(unit & 0xFF);
                bytes += static_cast<char>(unit >> 8);
                break;
            case Encoding::Utf16Be:
                bytes += static_cast<char>(unit >> 8);
                bytes += static_cast<char>(unit & 0xFF);
                break;
            default:
                bytes += static_cast<char>(unit);
                break;
        }
    }
    return bytes + oddByte_;
}

// The lines hold offsets into units_, not text, so they go stale once units_ changes. Each line
// starts where the one before it ended; an empty document has no lines, and "a\r\n" is one line,
// with no empty one after it.
std::vector<ConfigDocument::Line> ConfigDocument::Lines() const {
    std::vector<Line> lines;
    const size_t end = units_.size();
    size_t next = 0;
    while (next < end) {
        Line line{};
        line.start = next;
        while (next < end && !IsLineEnd(units_[next])) {
            ++next;
        }
        size_t stop = next;
        // One line end: "\r\n", "\r" or "\n"; blank lines are lines of their own.
        if (next < end && units_[next] == L'\r') {
            ++next;
        }
        if (next < end && units_[next] == L'\n') {
            ++next;
        }
        line.next = next;
        size_t start = line.start;
        while (start < stop && IsBlank(units_[start])) {
            ++start;
        }
        while (stop > start && IsBlank(units_[stop - 1])) {
            --stop;
        }
        line.contentStart = start;
        line.contentEnd = stop;
        line.nameStart = line.nameEnd = line.valueStart = start;
        if (start < stop && units_[start] == L'[') {
            // Searches from the right, so the last "]" closes the name: "[a]b]" is named "a]b",
            // and text after that bracket is ignored. With no "]" the line falls through and is
            // parsed as a key line.
            size_t close = stop - 1;
            while (close > start && units_[close] != L']') {
                --close;
            }
            if (close > start) {
                line.header = true;
                line.nameStart = start + 1;
                line.nameEnd = close;
                while (line.nameStart < line.nameEnd && IsBlank(units_[line.nameStart])) {
                    ++line.nameStart;
                }
                while (line.nameEnd > line.nameStart && IsBlank(units_[line.nameEnd - 1])) {
                    --line.nameEnd;
                }
                lines.push_back(line);
                continue;
            }
        }
        // The first "=" splits the line, so a value may contain more of them. "a = b=c" gives
        // equals 2, nameEnd 1 and valueStart 4: name "a", value "b=c".
        size_t equals = start;
        while (equals < stop && units_[equals] != L'=') {
            ++equals;
        }
        line.nameEnd = equals;
        while (line.nameEnd > start && IsBlank(units_[line.nameEnd - 1])) {
            --line.nameEnd;
        }
        if (equals < stop) {
            line.hasValue = true;
            line.valueStart = equals + 1;
            while (line.valueStart < stop && IsBlank(units_[line.valueStart])) {
                ++line.valueStart;
            }
        } else {
            // Without an "=" the whole content is the name, and the value range up to contentEnd
            // is empty.
            line.valueStart = stop;
        }
        lines.push_back(line);
    }
    return lines;
}

std::wstring ConfigDocument::Text(size_t start, size_t end) const {
    // UTF-16 units are already text. An empty range also leaves here, because MultiByteToWideChar
    // fails on a size of zero.
    if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be || start >= end) {
        return units_.substr(start, end - start);
    }
    std::string bytes;
    for (size_t i = start; i < end; ++i) {
        bytes += static_cast<char>(units_[i]);
    }
    const UINT codePage = encoding_ == Encoding::Utf8 ? CP_UTF8 : CP_ACP;
    const int size = static_cast<int>(bytes.size());
    // The first call measures, the second fills the buffer; if measuring fails, the result is an
    // empty string.
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
    }
    return text;
}

// The reverse of Text(): the result is in the form units_ holds, one unit per byte for 8-bit
// files. On failure `units` is left empty.
bool ConfigDocument::Encode(std::wstring_view text, std::wstring& units) const {
    units.clear();
    // Empty text must succeed here, since WideCharToMultiByte returns 0 for it, which below counts
    // as failure.
    if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be || text.empty()) {
        units.assign(text);
        return true;
    }
    const bool utf8 = encoding_ == Encoding::Utf8;
    const int size = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    // The ANSI code page may not hold every character: such a text is refused, not mangled.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // For CP_UTF8 the API rejects both this flag and a non-null used-default pointer, so each is
    // passed for the ANSI page alone. Without the flag, a character could turn into a lookalike
    // without setting `lossy`.
    BOOL* lossyOut = utf8 ? nullptr : &lossy;
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    const int length =
        WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, lossyOut);
    if (length <= 0 || lossy) {
        return false;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, text.data(), size, bytes.data(), length, nullptr,
                        lossyOut);
    if (lossy) {
        return false;
    }
    for (char c : bytes) {
        units += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return true;
}

// The name is decoded before comparing, because a non-ASCII name in an 8-bit file is held as
// separate bytes and would not match real text.
bool ConfigDocument::NameIs(const Line& line, std::wstring_view name) const {
    return Frostvane::EqualsIgnoringAsciiCase(Text(line.nameStart, line.nameEnd), name);
}

// Rejects headers, blank lines and names starting with ";". A line without "=" still counts as a
// key.
bool ConfigDocument::IsRealKey(const Line& line) const {
    return !line.header && line.contentStart < line.contentEnd &&
           !(line.nameEnd > line.nameStart && units_[line.nameStart] == L';');
}

// The result indexes `lines`, not units_, and must be checked against npos before use. With
// duplicate sections the earliest one wins.
size_t ConfigDocument::Header(const std::vector<Line>& lines, std::wstring_view section) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].header && NameIs(lines[i], section)) {
            return i;
        }
    }
    return std::wstring::npos;
}

}  // namespace FrostvaneSettings
