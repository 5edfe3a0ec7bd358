// config.ini read once per load, within a bound, and answered the way Windows' profile
// functions answer: values are whole lines after the "=", names fold A-Z. Its lines are those
// of the tokenizer the settings window's editor uses (ini_text.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Frostvane {

class IniFile {
public:
    // No real settings file comes near this; a larger one reads as absent.
    static constexpr size_t MaxBytes = 64 * 1024;

    // Unreadable: there but not to be opened or read (its rights, a lock); Refused: a link
    // or a directory, which is never followed.
    enum class Status { Read, Absent, TooLarge, Unreadable, Refused };

    // Follow: the file a link names is read; Refuse: a link or a directory reads as Refused.
    enum class Links { Follow, Refuse };

    // Reads the file at `path` (at most MaxBytes + 1 bytes of it). On anything but Read the
    // object holds no lines.
    Status Load(const std::wstring& path, Links links = Links::Follow);
    // Decodes and parses the bytes of a file: UTF-16 (either order) or UTF-8 after a
    // byte-order mark, the ANSI code page without one. A UTF-16 file's odd last byte is half
    // a character and is no part of the last value.
    void Parse(std::string_view bytes);

    // The value of `key` in the first section named `section`, as GetPrivateProfileStringW
    // gives it: empty when either is missing, one pair of matching quotes taken off.
    std::wstring Value(std::wstring_view section, std::wstring_view key) const;
    // Whether that section has a line of that key, with or without a value.
    bool HasKey(std::wstring_view section, std::wstring_view key) const;
    bool HasSection(std::wstring_view section) const;
    // The values of every "name=value" line of the first section named `section`, in file
    // order, quotes taken off as Value does. Lines whose name begins with ";" (comments) are
    // left out, here and from every other answer: no name asked for begins with one.
    std::vector<std::wstring> Values(std::wstring_view section) const;
    // The file's last-write time when it was read (0 when absent).
    uint64_t WriteTime() const noexcept { return writeTime_; }

private:
    // A header or a key line, decoded.
    struct Line {
        bool section;   // a "[name]" line; otherwise a key
        bool hasValue;  // a key line with an "="
        std::wstring name;
        std::wstring value;  // as the reader gives it
    };
    // The index of the first line after the header of the first section named `section`,
    // or npos.
    size_t SectionBody(std::wstring_view section) const noexcept;
    const Line* Key(std::wstring_view section, std::wstring_view key) const noexcept;

    std::vector<Line> lines_;
    uint64_t writeTime_ = 0;
};

// True when two names are equal with A-Z folded, as the profile functions compare; other
// letters, accented ones included, match only themselves.
bool NamesMatch(std::wstring_view a, std::wstring_view b) noexcept;

}  // namespace Frostvane
