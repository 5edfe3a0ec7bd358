// config.ini's bytes as code units and lines: the one tokenizer that the DLL's reader and the
// settings window's editor share, so that both find the same sections, keys and values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Frostvane {

enum class IniEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

// A file's bytes as code units: UTF-16 units, or for the 8-bit encodings one unit per byte, so
// that an editor can keep every byte it does not change.
struct IniUnits {
    IniEncoding encoding = IniEncoding::Ansi;
    std::string bom;
    std::wstring units;
    // A UTF-16 file's odd last byte: half a character, part of no line and of no value.
    std::string oddByte;
};

// UTF-16 (either order) or UTF-8 after a byte-order mark, the ANSI code page without one.
IniUnits SplitIniBytes(std::string_view bytes);
// The bytes again: the mark, the units encoded, the odd byte.
std::string JoinIniUnits(const IniUnits& units);
// The text of a run of units: UTF-16 as it is, 8-bit units decoded from their code page.
std::wstring DecodeIniUnits(IniEncoding encoding, std::wstring_view units);

// One line of the file, as positions in its units.
struct IniLine {
    size_t start = 0, next = 0;               // the line's first unit; the next line's first
    size_t contentStart = 0, contentEnd = 0;  // without blanks around it and the line end
    bool header = false;                      // a "[name]" line
    bool hasValue = false;                    // a key line with an "="
    // A key line with an empty name right after another one in its section: the profile
    // reader keeps only the first of such lines in a row.
    bool shadowed = false;
    size_t nameStart = 0, nameEnd = 0;
    size_t valueStart = 0;  // after the "=" and the blanks that follow it; ends at contentEnd
    bool IsBlank() const noexcept { return contentStart == contentEnd; }
};

// Every line, blank ones included: "\r\n", "\r" or "\n" ends one. A header's name runs to its
// line's last "]" (without one the line reads as a key); names and values lose the blanks
// around them (tab to carriage return, space and the DOS end-of-file mark: in an 8-bit file a
// unit above 0x7F may be part of a character, never a blank).
std::vector<IniLine> TokenizeIni(std::wstring_view units);

// A name or a value as the profile reader gives it: up to a null character; a value loses one
// pair of the same quote around it.
std::wstring_view IniNameText(std::wstring_view text) noexcept;
std::wstring_view IniValueText(std::wstring_view text) noexcept;

}  // namespace Frostvane
