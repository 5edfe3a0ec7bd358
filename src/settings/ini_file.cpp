#include "settings/ini_file.h"

#include "platform/scoped.h"
#include "platform/text.h"
#include "settings/ini_text.h"

namespace Frostvane {

bool NamesMatch(std::wstring_view a, std::wstring_view b) noexcept {
    return EqualsIgnoringAsciiCase(a, b);
}

IniFile::Status IniFile::Load(const std::wstring& path, Links links) {
    lines_.clear();
    writeTime_ = 0;
    // Every sharing mode, as the system's reader opens it: an editor or a sync client may
    // hold the file open with delete access. Refusing, the link itself is opened, not what
    // it names, and a directory opens too, so that either is told apart.
    const DWORD flags = links == Links::Refuse
                            ? FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS
                            : FILE_ATTRIBUTE_NORMAL;
    const UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr)};
    if (!file) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME
                   ? Status::Absent
                   : Status::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.get(), &information)) {
        return Status::Unreadable;
    }
    if (links == Links::Refuse && (information.dwFileAttributes &
                                   (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        return Status::Refused;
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
            return Status::Unreadable;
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
    lines_.clear();
    const IniUnits split = SplitIniBytes(bytes);
    const std::wstring_view units = split.units;
    const auto text = [&](size_t start, size_t end) {
        return DecodeIniUnits(split.encoding, units.substr(start, end - start));
    };
    for (const IniLine& line : TokenizeIni(units)) {
        // A comment's name begins with ";", which no name asked for does and Values leaves out.
        if (line.IsBlank() || line.shadowed || (!line.header && units[line.nameStart] == L';')) {
            continue;
        }
        std::wstring name = text(line.nameStart, line.nameEnd);
        name.resize(IniNameText(name).size());
        std::wstring value;
        if (line.hasValue) {
            value = IniValueText(text(line.valueStart, line.contentEnd));
        }
        lines_.push_back({line.header, line.hasValue, std::move(name), std::move(value)});
    }
}

size_t IniFile::SectionBody(std::wstring_view section) const noexcept {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].section && NamesMatch(lines_[i].name, section)) {
            return i + 1;
        }
    }
    return std::wstring_view::npos;
}

const IniFile::Line* IniFile::Key(std::wstring_view section, std::wstring_view key) const noexcept {
    const size_t body = SectionBody(section);
    if (body == std::wstring_view::npos) {
        return nullptr;
    }
    for (size_t i = body; i < lines_.size() && !lines_[i].section; ++i) {
        if (NamesMatch(lines_[i].name, key)) {
            return &lines_[i];
        }
    }
    return nullptr;
}

bool IniFile::HasSection(std::wstring_view section) const {
    return SectionBody(section) != std::wstring_view::npos;
}

bool IniFile::HasKey(std::wstring_view section, std::wstring_view key) const {
    return Key(section, key) != nullptr;
}

std::wstring IniFile::Value(std::wstring_view section, std::wstring_view key) const {
    const Line* line = Key(section, key);
    return line ? line->value : std::wstring();
}

std::vector<std::wstring> IniFile::Values(std::wstring_view section) const {
    std::vector<std::wstring> values;
    const size_t body = SectionBody(section);
    if (body == std::wstring_view::npos) {
        return values;
    }
    for (size_t i = body; i < lines_.size() && !lines_[i].section; ++i) {
        if (lines_[i].hasValue) {
            values.push_back(lines_[i].value);
        }
    }
    return values;
}

}  // namespace Frostvane
