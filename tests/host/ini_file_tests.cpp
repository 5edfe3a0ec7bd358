// The settings reader against the system's own INI reader: for every file of the table and
// every section and key asked, IniFile answers what GetPrivateProfileStringW answers.
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Frostvane;

namespace {

std::wstring TestDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory = path;
    return directory.substr(0, directory.rfind(L'\\'));
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

std::string Garbage() {
    std::string bytes;
    for (int i = 0; i < 600; ++i) {
        bytes += static_cast<char>((i * 73 + 11) % 256 | 0x80);
        if (i % 50 == 0) {
            bytes += '\0';
        }
        if (i % 97 == 0) {
            bytes += "\n[config]\neffect=";
        }
    }
    return bytes;
}

struct FileCase {
    const char* name;
    std::string bytes;
};

const wchar_t* const Sections[] = {L"config",  L"CONFIG", L"Config",     L"blend",  L"a]b",
                                   L"exclude", L"other",  L"blend.dark", L"[config"};
const wchar_t* const Keys[] = {L"effect", L"EFFECT", L"smallBorder", L"name", L"a", L"b",     L"c",
                               L"d",      L"e",      L"f",           L"r",    L"g", L"system"};

}  // namespace

TEST(IniFile, AnswersAsTheSystemReaderDoes) {
    const FileCase cases[] = {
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
        {"blanks of every kind", "[config]\n\teffect\t=\t2\x1a\n\x1aname=\x0bv\x0c\n"},
        {"a null inside a value", std::string("[config]\nname=ab\0cd\neffect=2\n", 29)},
        {"a null inside a name", std::string("[config]\nna\0me=1\nname=2\n", 24)},
        {"ANSI letters", "[config]\nname=caf\xe9\n"},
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
    int index = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own per case: the system reader may keep a parsed file by its name.
        const std::wstring path =
            TestDirectory() + L"\\reader" + std::to_wstring(index++) + L".ini";
        WriteBytes(path, c.bytes);
        IniFile file;
        ASSERT_EQ(file.Load(path), IniFile::Status::Read);
        for (const wchar_t* section : Sections) {
            for (const wchar_t* key : Keys) {
                wchar_t expected[8192] = {};
                GetPrivateProfileStringW(section, key, L"", expected, 8192, path.c_str());
                EXPECT_EQ(file.Value(section, key), std::wstring(expected))
                    << "[" << testing::PrintToString(std::wstring(section)) << "] "
                    << testing::PrintToString(std::wstring(key));
            }
        }
        DeleteFileW(path.c_str());
    }
}

TEST(IniFile, SectionsAndTheLinesOfOne) {
    IniFile file;
    file.Parse(
        "[exclude]\nsystem=C:\\Windows\n;old=C:\\Users\nblank=\nquoted=\"D:\\Games\"\n"
        "SYSTEM=C:\\Windows\nnovalue\n[other]\nx=E:\\\n[Exclude]\nlater=F:\\\n");
    EXPECT_EQ(file.Values(L"EXCLUDE"),
              (std::vector<std::wstring>{L"C:\\Windows", L"", L"D:\\Games", L"C:\\Windows"}));
    EXPECT_EQ(file.Values(L"missing"), std::vector<std::wstring>{});
    EXPECT_TRUE(file.HasSection(L"other"));
    EXPECT_TRUE(file.HasSection(L"OTHER"));
    EXPECT_FALSE(file.HasSection(L"blend.dark"));
    IniFile headerOnly;
    headerOnly.Parse("[blend.dark]\n");
    EXPECT_TRUE(headerOnly.HasSection(L"blend.dark"));
}

TEST(IniFile, NamesFoldLetterCaseOnly) {
    EXPECT_TRUE(NamesMatch(L"config", L"CONFIG"));
    EXPECT_TRUE(NamesMatch(L"", L""));
    EXPECT_TRUE(NamesMatch(L"\u00e9t\u00e9", L"\u00c9T\u00c9"));
    EXPECT_FALSE(NamesMatch(L"config", L"config "));
    EXPECT_FALSE(NamesMatch(L"config", L"konfig"));
}
