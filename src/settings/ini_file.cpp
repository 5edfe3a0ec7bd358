#include "settings/ini_file.h"

#include "platform/scoped.h"
#include "platform/text.h"

namespace Frostvane {

namespace {

// The profile reader's blanks: tab to carriage return, space, and the DOS end-of-file mark;
// no other Unicode space (a no-break space after "false" is part of the value).
bool IsBlank(wchar_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == L' ' || c == 0x1A;
}

// Names and values end at a null character, as the reader's C strings do.
std::wstring_view UpToNull(std::wstring_view text) noexcept {
    return text.substr(0, text.find(L'\0'));
}

std::wstring Decode(std::string_view bytes) {
    std::wstring text;
    if (bytes.size() >= 2 && (static_cast<unsigned char>(bytes[0]) == 0xFF &&
                              static_cast<unsigned char>(bytes[1]) == 0xFE)) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8);
        }
        // An odd last byte is read as a character of that value, in either order, as the
        // system's reader does.
        if (bytes.size() % 2 != 0) {
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes.back()));
        }
        return text;
    }
    if (bytes.size() >= 2 && (static_cast<unsigned char>(bytes[0]) == 0xFE &&
                              static_cast<unsigned char>(bytes[1]) == 0xFF)) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                         static_cast<unsigned char>(bytes[i + 1]));
        }
        if (bytes.size() % 2 != 0) {
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes.back()));
        }
        return text;
    }
    UINT codePage = CP_ACP;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        codePage = CP_UTF8;
        bytes.remove_prefix(3);
    }
    if (bytes.empty()) {
        return text;
    }
    const int size = static_cast<int>(bytes.size());  // at most MaxBytes + 1
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return text;
    }
    text.resize(static_cast<size_t>(length));
    MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
    return text;
}

}  // namespace

bool NamesMatch(std::wstring_view a, std::wstring_view b) noexcept {
    return EqualsIgnoringAsciiCase(a, b);
}

IniFile::Status IniFile::Load(const std::wstring& path) {
    text_.clear();
    lines_.clear();
    writeTime_ = 0;
    // Every sharing mode, as the system's reader opens it: an editor or a sync client may
    // hold the file open with delete access.
    const UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) {
        return Status::Absent;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.get(), &information)) {
        return Status::Absent;
    }
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > MaxBytes) {
        return Status::TooLarge;
    }
    // One byte past the bound tells a file that grew since its size was read.
    std::string bytes(MaxBytes + 1, '\0');
    size_t total = 0;
    while (total < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + total, static_cast<DWORD>(bytes.size() - total),
                      &got, nullptr)) {
            return Status::Absent;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    if (total > MaxBytes) {
        return Status::TooLarge;
    }
    bytes.resize(total);
    Parse(bytes);
    writeTime_ = static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32 |
                 information.ftLastWriteTime.dwLowDateTime;
    return Status::Read;
}

void IniFile::Parse(std::string_view bytes) {
    text_ = Decode(bytes);
    lines_.clear();
    const size_t end = text_.size();
    size_t next = 0;
    // The key line before, in this section, had an empty name: the system keeps only the first
    // of several such lines in a row.
    bool afterEmptyName = false;
    while (next < end) {
        size_t start = next;
        while (next < end && text_[next] != L'\n' && text_[next] != L'\r') {
            ++next;
        }
        size_t stop = next;
        while (next < end && (text_[next] == L'\n' || text_[next] == L'\r')) {
            ++next;
        }
        while (start < stop && IsBlank(text_[start])) {
            ++start;
        }
        while (stop > start && IsBlank(text_[stop - 1])) {
            --stop;
        }
        if (start >= stop) {
            continue;
        }
        if (text_[start] == L'[') {
            // The name runs to the line's last "]"; a header without one is read as a key.
            size_t close = stop - 1;
            while (close > start && text_[close] != L']') {
                --close;
            }
            if (close > start) {
                size_t nameStart = start + 1;
                size_t nameStop = close;
                while (nameStart < nameStop && IsBlank(text_[nameStart])) {
                    ++nameStart;
                }
                while (nameStop > nameStart && IsBlank(text_[nameStop - 1])) {
                    --nameStop;
                }
                lines_.push_back({true, false, nameStart, nameStop - nameStart, 0, 0});
                afterEmptyName = false;
                continue;
            }
        }
        size_t equals = start;
        while (equals < stop && text_[equals] != L'=') {
            ++equals;
        }
        if (equals == stop) {
            lines_.push_back({false, false, start, stop - start, 0, 0});
            afterEmptyName = Name(lines_.back()).empty();
            continue;
        }
        size_t nameStop = equals;
        while (nameStop > start && IsBlank(text_[nameStop - 1])) {
            --nameStop;
        }
        if (nameStop == start && afterEmptyName) {
            continue;
        }
        size_t valueStart = equals + 1;
        while (valueStart < stop && IsBlank(text_[valueStart])) {
            ++valueStart;
        }
        lines_.push_back({false, true, start, nameStop - start, valueStart, stop - valueStart});
        afterEmptyName = Name(lines_.back()).empty();
    }
}

std::wstring_view IniFile::Name(const Line& line) const noexcept {
    return UpToNull(std::wstring_view(text_).substr(line.nameStart, line.nameLength));
}

std::wstring_view IniFile::RawValue(const Line& line) const noexcept {
    std::wstring_view value =
        UpToNull(std::wstring_view(text_).substr(line.valueStart, line.valueLength));
    // One pair of the same quote around the whole value is taken off.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

size_t IniFile::SectionBody(std::wstring_view section) const noexcept {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].section && NamesMatch(Name(lines_[i]), section)) {
            return i + 1;
        }
    }
    return std::wstring_view::npos;
}

bool IniFile::HasSection(std::wstring_view section) const {
    return SectionBody(section) != std::wstring_view::npos;
}

std::wstring IniFile::Value(std::wstring_view section, std::wstring_view key) const {
    const size_t body = SectionBody(section);
    if (body == std::wstring_view::npos) {
        return {};
    }
    for (size_t i = body; i < lines_.size() && !lines_[i].section; ++i) {
        if (NamesMatch(Name(lines_[i]), key)) {
            return lines_[i].hasValue ? std::wstring(RawValue(lines_[i])) : std::wstring();
        }
    }
    return {};
}

std::vector<std::wstring> IniFile::Values(std::wstring_view section) const {
    std::vector<std::wstring> values;
    const size_t body = SectionBody(section);
    if (body == std::wstring_view::npos) {
        return values;
    }
    for (size_t i = body; i < lines_.size() && !lines_[i].section; ++i) {
        const std::wstring_view name = Name(lines_[i]);
        if (lines_[i].hasValue && !(!name.empty() && name.front() == L';')) {
            values.emplace_back(RawValue(lines_[i]));
        }
    }
    return values;
}

}  // namespace Frostvane
