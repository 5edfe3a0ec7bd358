// config.ini read once per load, within a bound, and answered the way Windows' profile
// functions answer: values are whole lines after the "=", names fold A-Z.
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

    enum class Status { Read, Absent, TooLarge };

    // Reads the file at `path` (at most MaxBytes + 1 bytes of it). On anything but Read the
    // object holds no lines.
    Status Load(const std::wstring& path);
    // Decodes and parses the bytes of a file: UTF-16 (either order) or UTF-8 after a
    // byte-order mark, the ANSI code page without one.
    void Parse(std::string_view bytes);

    // The value of `key` in the first section named `section`, as GetPrivateProfileStringW
    // gives it: empty when either is missing, one pair of matching quotes taken off.
    std::wstring Value(std::wstring_view section, std::wstring_view key) const;
    bool HasSection(std::wstring_view section) const;
    // The values of every "name=value" line of the first section named `section`, in file
    // order, quotes taken off as Value does. Lines whose name begins with ";" are left out.
    std::vector<std::wstring> Values(std::wstring_view section) const;
    // The file's last-write time when it was read (0 when absent).
    uint64_t WriteTime() const noexcept { return writeTime_; }

private:
    struct Line {
        bool section;   // a "[name]" line; otherwise a key
        bool hasValue;  // a key line with an "="
        size_t nameStart, nameLength;
        size_t valueStart, valueLength;
    };
    std::wstring_view Name(const Line& line) const noexcept;
    std::wstring_view RawValue(const Line& line) const noexcept;
    // The index of the first line after the header of the first section named `section`,
    // or npos.
    size_t SectionBody(std::wstring_view section) const noexcept;

    std::wstring text_;
    std::vector<Line> lines_;
    uint64_t writeTime_ = 0;
};

// True when two names are equal with A-Z folded, as the profile functions compare; other
// letters, accented ones included, match only themselves.
bool NamesMatch(std::wstring_view a, std::wstring_view b) noexcept;

}  // namespace Frostvane
