// The byte-keeping editor of config.ini.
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

bool IsLineEnd(wchar_t c) noexcept {
    return c == L'\r' || c == L'\n';
}

// A value the reader would take a pair of quotes off gets one more pair, so it reads back
// as written.
std::wstring Quoted(std::wstring_view value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        return L'"' + std::wstring(value) + L'"';
    }
    return std::wstring(value);
}

std::wstring Unquoted(std::wstring value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

ConfigDocument::ConfigDocument(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 &&
        ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        encoding_ = byte(0) == 0xFF ? Encoding::Utf16Le : Encoding::Utf16Be;
        bom_ = bytes.substr(0, 2);
        size_t i = 2;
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
            units_ += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
    }
    // New lines end as the file's first line does.
    const size_t end = units_.find_first_of(L"\r\n");
    if (end != std::wstring::npos) {
        lineEnd_ = units_.compare(end, 2, L"\r\n") == 0 ? L"\r\n" : units_.substr(end, 1);
    }
}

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
            line.valueStart = stop;
        }
        lines.push_back(line);
    }
    return lines;
}

std::wstring ConfigDocument::Text(size_t start, size_t end) const {
    if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be || start >= end) {
        return units_.substr(start, end - start);
    }
    std::string bytes;
    for (size_t i = start; i < end; ++i) {
        bytes += static_cast<char>(units_[i]);
    }
    const UINT codePage = encoding_ == Encoding::Utf8 ? CP_UTF8 : CP_ACP;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
    }
    return text;
}

bool ConfigDocument::Encode(std::wstring_view text, std::wstring& units) const {
    units.clear();
    if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be || text.empty()) {
        units.assign(text);
        return true;
    }
    const bool utf8 = encoding_ == Encoding::Utf8;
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
    return Frostvane::EqualsIgnoringAsciiCase(Text(line.nameStart, line.nameEnd), name);
}

bool ConfigDocument::IsRealKey(const Line& line) const {
    return !line.header && line.contentStart < line.contentEnd &&
           !(line.nameEnd > line.nameStart && units_[line.nameStart] == L';');
}

size_t ConfigDocument::Header(const std::vector<Line>& lines, std::wstring_view section) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].header && NameIs(lines[i], section)) {
            return i;
        }
    }
    return std::wstring::npos;
}

bool ConfigDocument::KeyLine(std::wstring_view key, std::wstring_view value,
                             std::wstring& units) const {
    return Encode(std::wstring(key) + L"=" + Quoted(value), units);
}

void ConfigDocument::InsertLine(size_t at, const std::wstring& units) {
    std::wstring line = units + lineEnd_;
    // A last line without its end gets one before the new line follows it.
    if (at == units_.size() && at > 0 && !IsLineEnd(units_[at - 1])) {
        line = lineEnd_ + line;
    }
    units_.insert(at, line);
}

void ConfigDocument::AppendSection(std::wstring_view section,
                                   const std::vector<std::wstring>& keyLines) {
    std::wstring header;
    Encode(L"[" + std::wstring(section) + L"]", header);  // section names are ASCII
    if (!units_.empty()) {
        InsertLine(units_.size(), L"");  // a blank line apart from what is there
    }
    InsertLine(units_.size(), header);
    for (const std::wstring& line : keyLines) {
        InsertLine(units_.size(), line);
    }
}

bool ConfigDocument::SetValue(std::wstring_view section, std::wstring_view key,
                              std::wstring_view value) {
    std::wstring keyLine;
    std::wstring valueUnits;
    if (!KeyLine(key, value, keyLine) || !Encode(Quoted(value), valueUnits)) {
        return false;
    }
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        AppendSection(section, {keyLine});
        return true;
    }
    size_t after = header;  // the line the new key follows
    for (size_t i = header + 1; i < lines.size() && !lines[i].header; ++i) {
        const Line& line = lines[i];
        if (!IsRealKey(line)) {
            continue;
        }
        if (NameIs(line, key)) {
            if (line.hasValue) {
                units_.replace(line.valueStart, line.contentEnd - line.valueStart, valueUnits);
            } else {
                // A name without "=" reads as an empty value: it becomes the key's line.
                units_.replace(line.contentStart, line.contentEnd - line.contentStart, keyLine);
            }
            return true;
        }
        after = i;
    }
    InsertLine(lines[after].next, keyLine);
    return true;
}

std::vector<ConfigEntry> ConfigDocument::Entries(std::wstring_view section) const {
    std::vector<ConfigEntry> entries;
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        return entries;
    }
    for (size_t i = header + 1; i < lines.size() && !lines[i].header; ++i) {
        const Line& line = lines[i];
        if (!IsRealKey(line) || !line.hasValue) {
            continue;
        }
        entries.push_back(
            {Text(line.nameStart, line.nameEnd), Unquoted(Text(line.valueStart, line.contentEnd))});
    }
    return entries;
}

bool ConfigDocument::SetEntries(std::wstring_view section,
                                const std::vector<ConfigEntry>& entries) {
    std::vector<std::wstring> newLines(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!KeyLine(entries[i].name, entries[i].value, newLines[i])) {
            return false;
        }
    }
    const std::vector<Line> lines = Lines();
    const size_t header = Header(lines, section);
    if (header == std::wstring::npos) {
        if (!entries.empty()) {
            AppendSection(section, newLines);
        }
        return true;
    }
    // Pair each key line with the first unused entry of its name; edits run from the end so
    // that earlier positions stay valid.
    std::vector<bool> used(entries.size(), false);
    struct Edit {
        size_t line;
        long entry;  // -1: the line goes
    };
    std::vector<Edit> edits;
    size_t lastKept = header;
    for (size_t i = header + 1; i < lines.size() && !lines[i].header; ++i) {
        if (!IsRealKey(lines[i])) {
            continue;
        }
        long match = -1;
        for (size_t e = 0; e < entries.size() && match < 0; ++e) {
            if (!used[e] && NameIs(lines[i], entries[e].name)) {
                match = static_cast<long>(e);
            }
        }
        if (match >= 0) {
            used[match] = true;
            lastKept = i;
        }
        edits.push_back({i, match});
    }
    std::wstring added;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (!used[e]) {
            added += newLines[e] + lineEnd_;
        }
    }
    // The new lines go after the last kept key (or the header), before any line removed.
    const Line& anchor = lines[lastKept];
    if (!added.empty()) {
        if (anchor.next == units_.size() && anchor.next > 0 &&
            !IsLineEnd(units_[anchor.next - 1])) {
            added = lineEnd_ + added;
        }
    }
    bool inserted = added.empty();
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        const Line& line = lines[edit->line];
        if (!inserted && edit->line <= lastKept) {
            units_.insert(anchor.next, added);
            inserted = true;
        }
        if (edit->entry < 0) {
            units_.erase(line.start, line.next - line.start);
            continue;
        }
        const ConfigEntry& entry = entries[edit->entry];
        if (!line.hasValue) {
            units_.replace(line.contentStart, line.contentEnd - line.contentStart,
                           newLines[edit->entry]);
        } else if (Unquoted(Text(line.valueStart, line.contentEnd)) != entry.value) {
            std::wstring value;
            Encode(Quoted(entry.value), value);  // encodable: its whole line was
            units_.replace(line.valueStart, line.contentEnd - line.valueStart, value);
        }
    }
    if (!inserted) {
        units_.insert(anchor.next, added);
    }
    return true;
}

void ConfigDocument::RemoveSection(std::wstring_view section) {
    const std::vector<Line> lines = Lines();
    bool inside = false;
    std::vector<bool> remove(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].header) {
            inside = NameIs(lines[i], section);
            remove[i] = inside;
        } else if (inside && IsRealKey(lines[i])) {
            remove[i] = true;
        }
    }
    // From the end, so that earlier positions stay valid.
    for (size_t i = lines.size(); i-- > 0;) {
        if (remove[i]) {
            units_.erase(lines[i].start, lines[i].next - lines[i].start);
        }
    }
}

}  // namespace FrostvaneSettings
