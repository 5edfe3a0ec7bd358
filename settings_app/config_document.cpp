// config.ini's bytes as lines of code units: decoded, parsed and encoded again.
#include "config_document.h"

#include <windows.h>

#include "platform/text.h"

namespace FrostvaneSettings {

bool ConfigDocument::IsLineEnd(wchar_t c) noexcept {
    return c == L'\r' || c == L'\n';
}

ConfigDocument::ConfigDocument(std::string_view bytes)
    : file_(Frostvane::SplitIniBytes(bytes)), readUnits_(file_.units) {
    // New lines end as the file's first line does.
    const size_t end = file_.units.find_first_of(L"\r\n");
    if (end != std::wstring::npos) {
        lineEnd_ = file_.units.compare(end, 2, L"\r\n") == 0 ? L"\r\n" : file_.units.substr(end, 1);
    }
}

std::string ConfigDocument::Bytes() const {
    if (file_.units == readUnits_) {
        return Frostvane::JoinIniUnits(file_);
    }
    Frostvane::IniUnits edited = file_;
    edited.oddByte.clear();
    return Frostvane::JoinIniUnits(edited);
}

std::vector<ConfigDocument::Line> ConfigDocument::Lines() const {
    return Frostvane::TokenizeIni(file_.units);
}

std::wstring ConfigDocument::Text(size_t start, size_t end) const {
    if (start >= end) {
        return {};
    }
    return Frostvane::DecodeIniUnits(file_.encoding,
                                     std::wstring_view(file_.units).substr(start, end - start));
}

bool ConfigDocument::Encode(std::wstring_view text, std::wstring& units) const {
    units.clear();
    const Frostvane::IniEncoding encoding = file_.encoding;
    if (encoding == Frostvane::IniEncoding::Utf16Le ||
        encoding == Frostvane::IniEncoding::Utf16Be || text.empty()) {
        units.assign(text);
        return true;
    }
    const bool utf8 = encoding == Frostvane::IniEncoding::Utf8;
    const int size = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    // The ANSI code page may not hold every character: such a text is refused, not mangled.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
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

bool ConfigDocument::NameIs(const Line& line, std::wstring_view name) const {
    return Frostvane::EqualsIgnoringAsciiCase(
        Frostvane::IniNameText(Text(line.nameStart, line.nameEnd)), name);
}

bool ConfigDocument::IsRealKey(const Line& line) const {
    return !line.header && !line.IsBlank() && !line.shadowed &&
           !(line.nameEnd > line.nameStart && file_.units[line.nameStart] == L';');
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
