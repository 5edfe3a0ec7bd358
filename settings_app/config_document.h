// config.ini as the settings program edits it: every byte stays as it was except the values it
// sets, so the user's comments, blank lines, unknown keys, encoding and line ends survive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_text.h"

namespace FrostvaneSettings {

// One "name=value" line of a section.
struct ConfigEntry {
    std::wstring name;
    std::wstring value;
    bool operator==(const ConfigEntry&) const = default;
};

class ConfigDocument {
public:
    // The file's bytes, in the encodings the DLL reads: UTF-16 (either order) or UTF-8 after a
    // byte-order mark, the ANSI code page without one.
    explicit ConfigDocument(std::string_view bytes = {});
    // The bytes; once edited, without a UTF-16 file's odd last byte, which no reader can make
    // a character of and which would otherwise follow whatever an edit put last.
    std::string Bytes() const;

    // Sets `key` in the first section named `section` (letter case folded, as the DLL reads
    // names): the value of its first line is replaced in place; a missing key goes after the
    // section's last key, a missing section at the end. False, with nothing changed, when the
    // value cannot be written in the file's encoding.
    bool SetValue(std::wstring_view section, std::wstring_view key, std::wstring_view value);
    // The key lines of the first section named `section`, in file order (names that begin
    // with ";" left out), values with one pair of quotes taken off as the DLL takes it.
    std::vector<ConfigEntry> Entries(std::wstring_view section) const;
    // Makes the key lines of that section `entries`: a line whose name is still there keeps
    // its place (its value replaced when it changed), lines of names gone are removed, new
    // names go after the last key. Comment lines stay. False, nothing changed, as SetValue.
    bool SetEntries(std::wstring_view section, const std::vector<ConfigEntry>& entries);
    // Removes every section named `section`: the header and its key lines; comment and blank
    // lines stay where they are.
    void RemoveSection(std::wstring_view section);
    // Removes the lines of `key` in the first section named `section`, so that the value
    // comes from under it (the machine's file, or the default).
    void RemoveKey(std::wstring_view section, std::wstring_view key);

private:
    using Line = Frostvane::IniLine;
    static bool IsLineEnd(wchar_t c) noexcept;
    std::vector<Line> Lines() const;
    std::wstring Text(size_t start, size_t end) const;  // units decoded
    bool Encode(std::wstring_view text, std::wstring& units) const;
    bool NameIs(const Line& line, std::wstring_view name) const;
    bool IsRealKey(const Line& line) const;
    // Index of the first header named `section`, or npos.
    size_t Header(const std::vector<Line>& lines, std::wstring_view section) const;
    // The units of a new "key=value" line, without its end.
    bool KeyLine(std::wstring_view key, std::wstring_view value, std::wstring& units) const;
    // Inserts a whole new line (its end added) at unit `at`, which begins a line or is the end.
    void InsertLine(size_t at, const std::wstring& units);
    void AppendSection(std::wstring_view section, const std::vector<std::wstring>& keyLines);

    // The encoding, its mark, the code units (UTF-16 units, or for the 8-bit encodings one
    // unit per byte: edits keep every other byte exactly) and a UTF-16 file's odd last byte.
    Frostvane::IniUnits file_;
    std::wstring readUnits_;  // as read, to tell an edited document
    std::wstring lineEnd_ = L"\r\n";
};

}  // namespace FrostvaneSettings
