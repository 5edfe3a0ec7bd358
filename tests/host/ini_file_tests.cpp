// The settings reader against the system's own INI reader: for every file of the table and
// every section and key asked, IniFile answers what GetPrivateProfileStringW answers.
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Frostvane;

namespace {

// Gives the running executable's directory without a trailing backslash. The paths built on it are
// full ones, which matters because GetPrivateProfileStringW looks for a bare file name in the
// Windows directory instead.
std::wstring TestDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory = path;
    return directory.substr(0, directory.rfind(L'\\'));
}

// Binary mode keeps "\n" from becoming "\r\n", and the explicit size carries embedded nulls
// through, so the file holds exactly the case's bytes. The stream closes on return, before either
// reader opens the file.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts the byte-order mark first, then two bytes for each 16-bit wchar_t: U+00E9 becomes E9 00 in
// little-endian order and 00 E9 in big-endian.
std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : text) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The same bytes on every run, so a failure can be repeated.
std::string Garbage() {
    std::string bytes;
    for (int i = 0; i < 600; ++i) {
        // `%` binds before `|`, so the high bit is set last and each byte lies in 0x80-0xFF: i = 0
        // gives 11 | 0x80 = 0x8B. No line break, bracket or equals sign can arise here; the file's
        // structure comes only from the text inserted below.
        bytes += static_cast<char>((i * 73 + 11) % 256 | 0x80);
        if (i % 50 == 0) {
            bytes += '\0';
        }
        // True for i = 0, 97, 194 and so on up to 582, so the same header and key come seven
        // times, each followed by different noise.
        if (i % 97 == 0) {
            bytes += "\n[config]\neffect=";
        }
    }
    return bytes;
}

// The bytes are a std::string, not a C string, because some cases contain nulls; the name labels
// failures.
struct FileCase {
    const char* name;
    std::string bytes;
};

// Each file is asked for all of these, including sections it lacks, so the answers for missing
// names are compared too. The accented spellings differ in the case of letters outside A-Z.
const wchar_t* const Sections[] = {
    L"config", L"CONFIG",     L"Config",  L"blend",         L"a]b",           L"exclude",
    L"other",  L"blend.dark", L"[config", L"\u00e9t\u00e9", L"\u00c9T\u00c9", L"\u00c9t\u00e9"};
const wchar_t* const Keys[] = {L"effect", L"EFFECT", L"smallBorder", L"name",   L"a",
                               L"b",      L"c",      L"d",           L"e",      L"f",
                               L"r",      L"g",      L"system",      L"\u00e9", L"\u00c9"};

// The file cases that both readers are asked about.
std::vector<FileCase> FileCases() {
    // Cases with an embedded null pass their length by hand, since construction from a plain
    // literal would stop at the null: 29 and 24 count every byte, the null included, and must
    // change with the text. The literal before "blend" is split because "b" is a hex digit and
    // would otherwise be absorbed into the \xA0 escape.
    return {
        {"plain", "[config]\r\neffect=2\r\nsmallBorder=false\r\n[blend]\r\nr=10\r\n"},
        {"comment kept in the value", "[config]\neffect=2 ; acrylic\nname=x;y\n"},
        {"blanks around", "  [config]  \n  effect  =   2   \n\tname\t=\tv w\t\n"},
        {"letter case of names", "[CoNfIg]\nEFFECT=3\nSMALLBORDER=false\n"},
        {"a section twice", "[config]\neffect=1\n[blend]\nr=1\n[config]\neffect=2\nname=n\n"},
        {"a key twice", "[config]\neffect=1\neffect=2\n"},
        {"quotes", "[config]\na=\"x y\"\nb='z'\nc=\"open\nd=\"\"\ne='\"\nf=\"\nname=\"a\"b\"\n"},
        {"a header without its bracket", "[config\neffect=2\n[blend]\nr=1\n"},
        {"brackets inside a header", "[a]b]\nname=1\n[config] ; note\neffect=2\n"},
        {"a key without a value", "[config]\neffect\neffect=2\nname\n"},
        {"keys before any section", "effect=2\nname=top\n[config]\nsmallBorder=false\n"},
        {"carriage returns alone", "[config]\reffect=2\rsmallBorder=false\r"},
        {"empty values", "[config]\neffect=\nname=   \na=\t\n"},
        {"an equals sign in the value", "[config]\nname=a=b\neffect==2\n"},
        {"an empty name", "[config]\n=x\n=y\neffect=2\n"},
        {"empty names in a row",
         "[exclude]\n=C:\\A\n=C:\\B\n = C:\\C\nsystem=C:\\D\n=C:\\E\n=C:\\F\n[other]\n=G\n"},
        {"blanks of every kind", "[config]\n\teffect\t=\t2\x1a\n\x1aname=\x0bv\x0c\n"},
        {"a no-break space after a value (ANSI)", "[config]\neffect=2\xa0\nname=\xa0v\xa0\n"},
        {"Unicode blanks (UTF-8)",
         "\xEF\xBB\xBF[config]\xE3\x80\x80\neffect=2\xE3\x80\x80\n"
         "\xC2\xA0name=v\xE2\x80\x83\n[\xC2\xA0"
         "blend]\nr=1\n"},
        {"a null inside a value", std::string("[config]\nname=ab\0cd\neffect=2\n", 29)},
        {"a null inside a name", std::string("[config]\nna\0me=1\nname=2\n", 24)},
        {"ANSI letters", "[config]\nname=caf\xe9\n"},
        {"accented names (UTF-8)",
         "\xEF\xBB\xBF[\xC3\xA9t\xC3\xA9]\n\xC3\xA9=1\n[config]\n\xC3\x89=2\nname=caf\xC3\xA9\n"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF[config]\neffect=2\nname=caf\xC3\xA9\n"},
        {"UTF-16 little-endian", Utf16(L"[config]\r\neffect=2\r\nname=\u00e9t\u00e9\r\n", false)},
        {"UTF-16 big-endian", Utf16(L"[config]\r\neffect=3\r\nname=x\r\n", true)},

        {"an empty section name", "[]\neffect=1\n[config]\neffect=2\n"},
        {"blanks inside the brackets", "[ config ]\neffect=2\n"},
        {"a long value", "[config]\nname=" + std::string(3000, 'x') + "\n"},
        {"the sample's shape",
         "; comment\r\n[config]\r\n;effect=1\r\nsmallBorder=true\r\n\r\n[blend]\r\nr=0\r\n"
         "g=0\r\n[exclude]\r\nsystem=C:\\Windows\r\n[blend.dark]\r\nr=5\r\n"},
        {"garbage", Garbage()},
        {"empty", ""},
    };
}

// Writes each case to a file of its own (the system reader may keep a parsed file by its
// name) and hands both readers' views of it to `check`.
template <typename Check>
void ForEachFile(const char* prefix, Check check) {
    int index = 0;
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        // For example "reader" and index 0 give reader0.ini. The prefix keeps the files of the two
        // tests apart; it is widened char by char, which suits ASCII only.
        const std::wstring path = TestDirectory() + L"\\" +
                                  std::wstring(prefix, prefix + strlen(prefix)) +
                                  std::to_wstring(index++) + L".ini";
        WriteBytes(path, c.bytes);
        IniFile file;
        // The empty file must load as Read as well. A failure here returns from ForEachFile, so
        // the remaining cases are not run and this file stays on disk.
        ASSERT_EQ(file.Load(path), IniFile::Status::Read);
        // Runs before the deletion, because the check has the system reader open the file by its
        // path.
        check(file, path);
        DeleteFileW(path.c_str());
    }
}

}  // namespace

TEST(IniFile, AnswersAsTheSystemReaderDoes) {
    ForEachFile("reader", [](const IniFile& file, const std::wstring& path) {
        for (const wchar_t* section : Sections) {
            for (const wchar_t* key : Keys) {
                // Large enough for the table's 3000-character value, which would otherwise come
                // back cut short and differ from IniFile's answer.
                wchar_t expected[8192] = {};
                // With an empty default, a missing key and a key with an empty value give the same
                // answer, so this test does not tell them apart.
                GetPrivateProfileStringW(section, key, L"", expected, 8192, path.c_str());
                EXPECT_EQ(file.Value(section, key), std::wstring(expected))
                    << "[" << testing::PrintToString(std::wstring(section)) << "] "
                    << testing::PrintToString(std::wstring(key));
            }
        }
    });
}

// A section's values as the [exclude] list reads them: the system's section listing, its
// "name=value" lines whose name does not begin with ";", one pair of quotes taken off.
TEST(IniFile, ListsASectionsValuesAsTheSystemReaderDoes) {
    ForEachFile("section", [](const IniFile& file, const std::wstring& path) {
        for (const wchar_t* section : Sections) {
            std::vector<wchar_t> listing(1 << 16);
            const DWORD length = GetPrivateProfileSectionW(
                section, listing.data(), static_cast<DWORD>(listing.size()), path.c_str());
            std::vector<std::wstring> expected;
            // The listing is a run of null-terminated lines. For "a=1" and "b=2", `at` goes 0, 4,
            // 8: each step passes the line and its null.
            for (size_t at = 0; at < length;) {
                const std::wstring line(listing.data() + at);
                at += line.size() + 1;
                const size_t equals = line.find(L'=');
                // The search for "=" comes first, so front() is never called on an empty line. A
                // line such as "=x" passes, and its value counts although it has no name.
                if (equals == std::wstring::npos || line.front() == L';') {
                    continue;
                }
                std::wstring value = line.substr(equals + 1);
                // Two characters at least, so a lone quote stays as it is. `""` becomes empty,
                // `"a"b"` becomes `a"b`, and a mismatched pair is left alone.
                if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
                    value.back() == value.front()) {
                    value = value.substr(1, value.size() - 2);
                }
                expected.push_back(value);
            }
            EXPECT_EQ(file.Values(section), expected)
                << "[" << testing::PrintToString(std::wstring(section)) << "]";
        }
    });
}

TEST(IniFile, SectionsAndTheLinesOfOne) {
    IniFile file;
    file.Parse(
        "[exclude]\nsystem=C:\\Windows\n;old=C:\\Users\nblank=\nquoted=\"D:\\Games\"\n"
        "SYSTEM=C:\\Windows\nnovalue\n[other]\nx=E:\\\n[Exclude]\nlater=F:\\\n");
    // The commented line and the one without "=" are left out, while the empty value and the
    // repeated name stay, in file order. The second [Exclude] adds nothing: only the first section
    // that matches is listed.
    EXPECT_EQ(file.Values(L"EXCLUDE"),
              (std::vector<std::wstring>{L"C:\\Windows", L"", L"D:\\Games", L"C:\\Windows"}));
    EXPECT_EQ(file.Values(L"missing"), std::vector<std::wstring>{});
    EXPECT_TRUE(file.HasSection(L"other"));
    EXPECT_TRUE(file.HasSection(L"OTHER"));
    EXPECT_FALSE(file.HasSection(L"blend.dark"));
    // A header alone makes a section exist, even with no lines under it.
    IniFile headerOnly;
    headerOnly.Parse("[blend.dark]\n");
    EXPECT_TRUE(headerOnly.HasSection(L"blend.dark"));
}

TEST(IniFile, NamesFoldAsciiLetterCaseOnly) {
    EXPECT_TRUE(NamesMatch(L"config", L"CONFIG"));
    EXPECT_TRUE(NamesMatch(L"", L""));
    EXPECT_FALSE(NamesMatch(L"\u00e9t\u00e9", L"\u00c9T\u00c9"));  // A-Z only
    EXPECT_TRUE(NamesMatch(L"\u00e9T\u00e9", L"\u00e9t\u00e9"));
    // A trailing blank counts: NamesMatch itself trims nothing.
    EXPECT_FALSE(NamesMatch(L"config", L"config "));
    EXPECT_FALSE(NamesMatch(L"config", L"konfig"));
}

// An editor or a sync client may hold config.ini open with delete access (and sharing no
// delete): the file still reads as it is, as the system's reader reads it.
TEST(IniFile, AFileHeldOpenByAnotherHandleIsRead) {
    // Windows refuses an open whose share mode does not allow the access already held. The first
    // two holders can therefore be read only by an open that shares delete, and the second needs
    // write shared as well.
    const struct {
        const char* name;
        DWORD access, share;
    } holders[] = {
        {"delete access", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"write and delete access", GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"read access", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    const std::wstring path = TestDirectory() + L"\\held.ini";
    WriteBytes(path, "[config]\r\neffect=2\r\n");
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        const HANDLE held = CreateFileW(path.c_str(), holder.access, holder.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        wchar_t expected[16] = {};
        GetPrivateProfileStringW(L"config", L"effect", L"", expected, 16, path.c_str());
        IniFile file;
        EXPECT_EQ(file.Load(path), IniFile::Status::Read);
        // The literal is checked besides the system's answer, so two readers that both failed and
        // returned nothing could not pass by agreeing.
        EXPECT_EQ(file.Value(L"config", L"effect"), L"2");
        EXPECT_EQ(file.Value(L"config", L"effect"), std::wstring(expected));
        // Must close before the next round: this handle shares no delete, so a holder asking for
        // DELETE would be refused, as would the DeleteFileW at the end.
        CloseHandle(held);
    }
    DeleteFileW(path.c_str());
}

// A UTF-16 file of odd length ends in half a character: it is no part of the last value, in
// either byte order (read as a character, "a=2" followed by the byte "5" gave a=25). The
// system's reader makes a character of it with whatever memory follows the file's bytes, which
// no setting can rest on.
TEST(IniFile, AnOddLastByteOfUtf16IsNoPartOfTheLastValue) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::wstring path = TestDirectory() + L"\\odd.ini";
        WriteBytes(path, Utf16(L"[blend]\r\na=2", bigEndian) + "5");
        IniFile file;
        ASSERT_EQ(file.Load(path), IniFile::Status::Read);
        EXPECT_EQ(file.Value(L"blend", L"a"), L"2");
        DeleteFileW(path.c_str());
    }
}
