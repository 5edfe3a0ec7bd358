// Bytes to code units and lines, and back.
#include "settings/ini_text.h"

#include <windows.h>

namespace Frostvane {

namespace {

bool IsBlankUnit(wchar_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == L' ' || c == 0x1A;
}

bool IsLineEnd(wchar_t c) noexcept {
    return c == L'\r' || c == L'\n';
}

}  // namespace

IniUnits SplitIniBytes(std::string_view bytes) {
    IniUnits split;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 &&
        ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const bool little = byte(0) == 0xFF;
        split.encoding = little ? IniEncoding::Utf16Le : IniEncoding::Utf16Be;
        split.bom = bytes.substr(0, 2);
        size_t i = 2;
        split.units.reserve(bytes.size() / 2);
        for (; i + 1 < bytes.size(); i += 2) {
            split.units += little ? static_cast<wchar_t>(byte(i) | byte(i + 1) << 8)
                                  : static_cast<wchar_t>(byte(i) << 8 | byte(i + 1));
        }
        split.oddByte = bytes.substr(i);
        return split;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        split.encoding = IniEncoding::Utf8;
        split.bom = bytes.substr(0, 3);
        bytes.remove_prefix(3);
    }
    split.units.reserve(bytes.size());
    for (char c : bytes) {
        split.units += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return split;
}

std::string JoinIniUnits(const IniUnits& split) {
    std::string bytes = split.bom;
    bytes.reserve(split.bom.size() + split.units.size() * 2 + split.oddByte.size());
    for (wchar_t unit : split.units) {
        switch (split.encoding) {
            case IniEncoding::Utf16Le:
                bytes += static_cast<char>(unit & 0xFF);
                bytes += static_cast<char>(unit >> 8);
                break;
            case IniEncoding::Utf16Be:
                bytes += static_cast<char>(unit >> 8);
                bytes += static_cast<char>(unit & 0xFF);
                break;
            default:
                bytes += static_cast<char>(unit);
                break;
        }
    }
    return bytes + split.oddByte;
}

std::wstring DecodeIniUnits(IniEncoding encoding, std::wstring_view units) {
    if (encoding == IniEncoding::Utf16Le || encoding == IniEncoding::Utf16Be || units.empty()) {
        return std::wstring(units);
    }
    std::string bytes(units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[i] = static_cast<char>(units[i]);
    }
    const UINT codePage = encoding == IniEncoding::Utf8 ? CP_UTF8 : CP_ACP;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
    return text;
}

std::vector<IniLine> TokenizeIni(std::wstring_view units) {
    std::vector<IniLine> lines;
    const size_t end = units.size();
    size_t next = 0;
    bool afterEmptyName = false;
    while (next < end) {
        IniLine line;
        line.start = next;
        while (next < end && !IsLineEnd(units[next])) {
            ++next;
        }
        size_t stop = next;
        if (next < end && units[next] == L'\r') {
            ++next;
        }
        if (next < end && units[next] == L'\n') {
            ++next;
        }
        line.next = next;
        size_t start = line.start;
        while (start < stop && IsBlankUnit(units[start])) {
            ++start;
        }
        while (stop > start && IsBlankUnit(units[stop - 1])) {
            --stop;
        }
        line.contentStart = start;
        line.contentEnd = stop;
        line.nameStart = line.nameEnd = line.valueStart = start;
        if (start == stop) {
            lines.push_back(line);
            continue;
        }
        if (units[start] == L'[') {
            size_t close = stop - 1;
            while (close > start && units[close] != L']') {
                --close;
            }
            if (close > start) {
                line.header = true;
                line.nameStart = start + 1;
                line.nameEnd = close;
                while (line.nameStart < line.nameEnd && IsBlankUnit(units[line.nameStart])) {
                    ++line.nameStart;
                }
                while (line.nameEnd > line.nameStart && IsBlankUnit(units[line.nameEnd - 1])) {
                    --line.nameEnd;
                }
                afterEmptyName = false;
                lines.push_back(line);
                continue;
            }
        }
        size_t equals = start;
        while (equals < stop && units[equals] != L'=') {
            ++equals;
        }
        line.nameEnd = equals;
        while (line.nameEnd > start && IsBlankUnit(units[line.nameEnd - 1])) {
            --line.nameEnd;
        }
        line.valueStart = stop;
        if (equals < stop) {
            line.hasValue = true;
            line.valueStart = equals + 1;
            while (line.valueStart < stop && IsBlankUnit(units[line.valueStart])) {
                ++line.valueStart;
            }
        }
        const bool emptyName = line.nameStart == line.nameEnd || units[line.nameStart] == L'\0';
        line.shadowed = line.hasValue && emptyName && afterEmptyName;
        afterEmptyName = emptyName;
        lines.push_back(line);
    }
    return lines;
}

std::wstring_view IniNameText(std::wstring_view text) noexcept {
    return text.substr(0, text.find(L'\0'));
}

std::wstring_view IniValueText(std::wstring_view text) noexcept {
    std::wstring_view value = text.substr(0, text.find(L'\0'));
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace Frostvane
