// The README.txt shipped with the release against the README's user sections and the code:
// the same sections, naming the same switches, files and measures; every setting either
// names is one the code reads, with the default the README gives; every place either names
// is where the code reads or writes.
#include "host/startup_guard.h"
#include "host_test_support.h"
#include "platform/log.h"
#include "platform/module.h"
#include "scoped_state.h"
#include "settings/border_width.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Frostvane;

extern "C" decltype(&SystemParametersInfoW) __imp_SystemParametersInfoW;

namespace {

std::string ReadWhole(const char* unixPath) {
    std::ifstream file(host_test::WindowsPath(unixPath).c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The README's sections for users: from its first "## " heading up to the two commands.
std::string UserSections(const std::string& markdown) {
    const size_t begin = markdown.find("\n## ");
    const size_t end = markdown.find("\n## The two commands");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return {};
    }
    return markdown.substr(begin + 1, end - begin);
}

std::vector<std::string> MarkdownHeadings(const std::string& sections) {
    std::vector<std::string> headings;
    for (const std::string& line : Lines(sections)) {
        if (line.rfind("## ", 0) == 0) {
            headings.push_back(line.substr(3));
        }
    }
    return headings;
}

// Plain-text headings are underlined with dashes; the title with "=".
std::vector<std::string> TextHeadings(const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    std::vector<std::string> headings;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i].find_first_not_of('-') == std::string::npos &&
            lines[i].size() == lines[i - 1].size()) {
            headings.push_back(lines[i - 1]);
        }
    }
    return headings;
}

// The section of a plain text under `heading`, up to the next heading.
std::string TextSection(const std::string& text, const std::string& heading) {
    const std::vector<std::string> lines = Lines(text);
    std::string section;
    bool inside = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const bool isHeading = !lines[i + 1].empty() &&
                               lines[i + 1].find_first_not_of('-') == std::string::npos &&
                               lines[i + 1].size() == lines[i].size();
        if (isHeading) {
            inside = lines[i] == heading;
            ++i;
            continue;
        }
        if (inside) {
            section += lines[i] + "\n";
        }
    }
    return section;
}

// Without Markdown's marks and with every run of blanks one space, so that a phrase broken
// across lines reads whole.
std::string Flattened(std::string text) {
    std::string flat;
    bool blank = false;
    for (char c : text) {
        if (c == '`' || c == '*') {
            continue;
        }
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space) {
            blank = true;
            continue;
        }
        if (blank && !flat.empty()) {
            flat += ' ';
        }
        blank = false;
        flat += c;
    }
    return flat;
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.insert((*it)[group].str());
    }
    return found;
}

// The command-line switches, file names and measures a text names.
std::set<std::string> Facts(const std::string& text) {
    const std::string flat = Flattened(text);
    std::set<std::string> facts = Matches(flat, std::regex(R"((^|[\s(;,])(/[A-Z]+=?))"), 2);
    facts.merge(Matches(flat, std::regex(R"([A-Za-z][\w<>.-]*\.(exe|cmd|ini|log|zip|dll)\b)"), 0));
    facts.merge(Matches(flat, std::regex(R"(\b\d+ (KiB|KB|seconds)\b|-60\b|\bthree times\b)"), 0));
    return facts;
}

// The registry keys and %LOCALAPPDATA% paths a text names. "Control Panel" is the one key
// name with a blank.
std::set<std::string> Places(const std::string& text) {
    const std::string flat = Flattened(text);
    std::set<std::string> places = Matches(
        flat, std::regex(R"((HKEY_CURRENT_USER|%LOCALAPPDATA%)(\\(Control Panel|[^\s\\,;()]+))+)"),
        0);
    std::set<std::string> trimmed;
    for (std::string place : places) {
        while (!place.empty() && (place.back() == '.' || place.back() == ':')) {
            place.pop_back();
        }
        trimmed.insert(place);
    }
    return trimmed;
}

// Each "[section] key" a first column names, as "[section] key", or "[section]" alone.
void AddSettingNames(const std::string& column, std::set<std::string>& names) {
    static const std::regex setting(R"(\[([a-z.]+)\]((?: [A-Za-z]+)*))");
    for (auto it = std::sregex_iterator(column.begin(), column.end(), setting);
         it != std::sregex_iterator(); ++it) {
        const std::string section = "[" + (*it)[1].str() + "]";
        std::istringstream keys((*it)[2].str());
        bool any = false;
        for (std::string key; keys >> key;) {
            names.insert(section + " " + key);
            any = true;
        }
        if (!any) {
            names.insert(section);
        }
    }
}

struct MarkdownSetting {
    std::string column;  // the first cell, without backticks
    std::string byDefault;
};

// The rows of the README's settings table.
std::vector<MarkdownSetting> MarkdownSettings(const std::string& sections) {
    std::vector<MarkdownSetting> rows;
    for (const std::string& line : Lines(sections)) {
        if (line.rfind("| `[", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream stream(line.substr(1));
        for (std::string cell; std::getline(stream, cell, '|');) {
            cells.push_back(Flattened(cell));
        }
        if (cells.size() >= 2) {
            rows.push_back({cells[0], cells[1]});
        }
    }
    return rows;
}

// The plain text's settings: indented lines of its Settings section opening with "[".
std::set<std::string> TextSettingNames(const std::string& text) {
    std::set<std::string> names;
    for (const std::string& line : Lines(TextSection(text, "Settings"))) {
        if (line.rfind("  [", 0) == 0) {
            AddSettingNames(line.substr(0, line.find("  ", 2)), names);
        }
    }
    return names;
}

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return DirectoryOf(path);
}

std::wstring ConfigPath() {
    return ExecutableDirectory() + L"\\config.ini";
}

decltype(&SystemParametersInfoW) RealSystemParametersInfoW = nullptr;

// No live metric of the shared desktop changes while other tests run.
BOOL WINAPI IgnoreMetricsChange(UINT action, UINT param, PVOID data, UINT winIni) {
    if (action == SPI_SETNONCLIENTMETRICS) {
        return TRUE;
    }
    return RealSystemParametersInfoW(action, param, data, winIni);
}

class ShippedText : public ::testing::Test {
protected:
    void SetUp() override {
        ModuleHandle = GetModuleHandleW(nullptr);
        RealSystemParametersInfoW =
            reinterpret_cast<decltype(&SystemParametersInfoW)>(spi_.Original());
        appData_ = host_test::MakeTempDirectory(L"shipped_text");
        SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.c_str());
        markdown_ = UserSections(ReadWhole(FROSTVANE_README));
        text_ = ReadWhole(FROSTVANE_SHIPPED_README);
        ASSERT_FALSE(markdown_.empty());
        ASSERT_FALSE(text_.empty());
    }
    void TearDown() override {
        DeleteFileW(ConfigPath().c_str());
        ModuleHandle = nullptr;
    }

    // The settings line that reading `config` logs, from "settings file=" on.
    std::string SettingsLogged(const std::string& config) {
        {
            std::ofstream file(ConfigPath().c_str(), std::ios::binary | std::ios::trunc);
            file << config;
        }
        ReadSettings();
        std::ifstream log((appData_ + L"\\Frostvane\\frostvane.log").c_str(), std::ios::binary);
        std::string last;
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("settings file=");
            if (at != std::string::npos) {
                last = line.substr(at);
            }
        }
        return last;
    }

    std::wstring appData_;
    std::string markdown_, text_;
    ScopedBuild build_{22621};
    host_test::ScopedImportSlot spi_{&__imp_SystemParametersInfoW, IgnoreMetricsChange};
};

}  // namespace

TEST_F(ShippedText, HasTheReadmesUserSectionsNamingTheSameSwitchesFilesAndMeasures) {
    EXPECT_EQ(TextHeadings(text_),
              std::vector<std::string>({"Requirements", "Installing", "Settings", "Settings window",
                                        "Turning it off", "Uninstalling", "Troubleshooting",
                                        "Known limits"}));
    EXPECT_EQ(MarkdownHeadings(markdown_), TextHeadings(text_));
    const std::set<std::string> inText = Facts(text_);
    const std::set<std::string> inMarkdown = Facts(markdown_);
    EXPECT_EQ(inText, inMarkdown);
    // The facts a user most needs, so that the comparison cannot pass on two empty sets.
    for (const char* fact : {"/S", "/KEEPEXPLORER", "/REMOVESETTINGS", "/D=", "config.ini",
                             "frostvane.log", "install.cmd", "uninstall.cmd", "Uninstall.exe"}) {
        EXPECT_EQ(inText.count(fact), 1u) << fact;
    }
}

TEST_F(ShippedText, NamesTheSettingsTheCodeReadsWithTheirDefaults) {
    // One file per setting that gives it another value than its default.
    const std::map<std::string, std::string> otherValue = {
        {"[config] effect", "[config]\neffect=2\n"},
        {"[config] smallBorder", "[config]\nsmallBorder=false\n"},
        {"[config] enabled", "[config]\nenabled=false\n"},
        {"[config] guard", "[config]\nguard=false\n"},
        {"[blend] r", "[blend]\nr=100\n"},
        {"[blend] g", "[blend]\ng=100\n"},
        {"[blend] b", "[blend]\nb=100\n"},
        {"[blend] a", "[blend]\na=100\n"},
        {"[blend.light]", "[blend.light]\nr=100\na=100\n"},
        {"[blend.dark]", "[blend.dark]\nr=100\na=100\n"},
        {"[exclude]", "[exclude]\nfolder=C:\\Somewhere\n"},
    };
    std::set<std::string> inMarkdown;
    const std::vector<MarkdownSetting> rows = MarkdownSettings(markdown_);
    for (const MarkdownSetting& row : rows) {
        AddSettingNames(row.column, inMarkdown);
    }
    std::set<std::string> known;
    for (const auto& [name, config] : otherValue) {
        known.insert(name);
    }
    EXPECT_EQ(inMarkdown, known);
    EXPECT_EQ(TextSettingNames(text_), known);

    const std::string sample = ReadWhole(FROSTVANE_SAMPLE_CONFIG);
    const std::string defaults = SettingsLogged("");
    ASSERT_FALSE(defaults.empty());
    for (const auto& [name, config] : otherValue) {
        SCOPED_TRACE(name);
        // Read by the code: the settings it logs differ from the defaults'.
        EXPECT_NE(SettingsLogged(config), defaults);
        EXPECT_EQ(SettingsLogged(""), defaults);
        // Described in the shipped config.ini.
        const std::string section = name.substr(0, name.find(']') + 1);
        EXPECT_NE(sample.find(section), std::string::npos);
        if (name.size() > section.size()) {
            EXPECT_NE(sample.find(name.substr(section.size() + 1) + "="), std::string::npos);
        }
    }
    // The switches whose default the README gives as a word: the code's, as it logs them.
    int switches = 0;
    for (const MarkdownSetting& row : rows) {
        if (row.byDefault == "true" || row.byDefault == "false") {
            const std::string key = row.column.substr(row.column.find(' ') + 1);
            SCOPED_TRACE(key);
            EXPECT_NE(defaults.find(" " + key + "=" + (row.byDefault == "true" ? "1" : "0")),
                      std::string::npos);
            ++switches;
        }
    }
    EXPECT_EQ(switches, 3);
}

TEST_F(ShippedText, NamesThePlacesTheCodeUses) {
    // Each place, and what shows that the code uses it: its checks run the code and then look
    // there, under the name the documents give.
    const std::map<std::string, std::function<void(const std::wstring&)>> uses = {
        {"%LOCALAPPDATA%\\Frostvane\\frostvane.log",
         [](const std::wstring& path) {
             Log::Line(L"shipped text");
             EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
         }},
        {"%LOCALAPPDATA%\\Frostvane\\config.ini",
         [](const std::wstring& path) {
             // The user's own settings: read over the machine's.
             CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
             {
                 std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
                 file << "[config]\r\neffect=2\r\n";
             }
             ReadSettings();
             EXPECT_EQ(Settings.effect.load(), Effect::Mica);
             DeleteFileW(path.c_str());
             ReadSettings();
             EXPECT_NE(Settings.effect.load(), Effect::Mica);
         }},
        {"%LOCALAPPDATA%\\Frostvane",
         [](const std::wstring& path) {
             Log::Line(L"shipped text");
             const DWORD attributes = GetFileAttributesW(path.c_str());
             EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
             EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
         }},
        {"HKEY_CURRENT_USER\\Software\\Frostvane",
         [](const std::wstring& path) {
             const std::wstring key = path.substr(path.find(L'\\') + 1);
             ClearStartupGuard();
             EXPECT_TRUE(StartupGuardAllows(true));
             // The process's note, under its id.
             const auto note = host_test::ReadValue(HKEY_CURRENT_USER, key + L"\\Starts",
                                                    std::to_wstring(GetCurrentProcessId()).c_str());
             EXPECT_TRUE(note && note->type == REG_QWORD);
             StartupGuardCleanEnd();
             ClearStartupGuard();
         }},
        {"HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics",
         [](const std::wstring& path) {
             // On Windows 10: the width is set to 0, the user's kept in the other key and put
             // back by smallBorder=false; -60 when none was kept.
             const std::wstring key = path.substr(path.find(L'\\') + 1);
             const ScopedBuild windows10(19045);
             host_test::ScopedStringValue width(HKEY_CURRENT_USER, key, L"PaddedBorderWidth");
             host_test::ScopedStringValue kept(HKEY_CURRENT_USER, L"Software\\Frostvane",
                                               L"PaddedBorderWidth");
             const auto widthNow = [&] {
                 const auto value =
                     host_test::ReadValue(HKEY_CURRENT_USER, key, L"PaddedBorderWidth");
                 return value ? host_test::StringOf(*value) : std::wstring();
             };
             const auto set = [&](const wchar_t* text) {
                 RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"PaddedBorderWidth", REG_SZ, text,
                                 static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
             };
             RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Frostvane", L"PaddedBorderWidth");
             set(L"-15");
             AdjustBorderWidth(true);
             EXPECT_EQ(widthNow(), L"0");
             AdjustBorderWidth(false);
             EXPECT_EQ(widthNow(), L"-15");
             RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Frostvane", L"PaddedBorderWidth");
             set(L"0");
             AdjustBorderWidth(false);
             EXPECT_EQ(widthNow(), L"-60");
         }},
    };
    const std::set<std::string> inText = Places(text_);
    EXPECT_EQ(Places(markdown_), inText);
    std::set<std::string> known;
    for (const auto& [place, check] : uses) {
        known.insert(place);
    }
    EXPECT_EQ(inText, known);
    for (const auto& [place, check] : uses) {
        SCOPED_TRACE(place);
        wchar_t expanded[1024] = {};
        const std::wstring wide(place.begin(), place.end());
        ASSERT_GT(ExpandEnvironmentStringsW(wide.c_str(), expanded, 1024), 0u);
        check(expanded);
    }
}

namespace {

// The comments of a config.ini, without their "; ".
std::string Comments(const std::string& config) {
    std::string comments;
    for (const std::string& line : Lines(config)) {
        if (line.rfind(';', 0) == 0) {
            comments += line.substr(1) + "\n";
        }
    }
    return comments;
}

// The files and addresses a text names: file names by their extension, paths with a "/",
// and links.
std::set<std::string> NamedFiles(const std::string& text) {
    const std::string flat = Flattened(text);
    std::set<std::string> named = Matches(
        flat, std::regex(R"([A-Za-z][\w<>./-]*\.(exe|cmd|ini|log|zip|dll|md|txt|debug|png)\b)"), 0);
    named.merge(Matches(flat, std::regex(R"(https?://[^\s)>"]+)"), 0));
    return named;
}

}  // namespace

// What config.ini's comments say of the settings' surroundings is what the README says: the
// same files and measures, and the same account of what leaves windows alone and what clears
// the guard.
TEST_F(ShippedText, ConfigCommentsAgreeWithTheReadme) {
    const std::string comments = Comments(ReadWhole(FROSTVANE_SAMPLE_CONFIG));
    ASSERT_FALSE(comments.empty());
    const std::set<std::string> inMarkdown = Facts(markdown_);
    for (const std::string& fact : Facts(comments)) {
        EXPECT_EQ(inMarkdown.count(fact), 1u) << fact << " is named by config.ini only";
    }
    const struct {
        const char* topic;
        std::vector<std::string> phrases;
    } topics[] = {
        {"what leaves folder windows as Explorer paints them",
         {"high contrast", "transparency effects", "battery saver", "remote",
          "open ones included"}},
        {"what clears the crash-loop guard", {"reinstalling", "install.cmd", "settings window"}},
        {"the log", {"frostvane.log", "frostvane.old.log", "400 KB"}},
    };
    const std::string flatComments = Flattened(comments);
    const std::string flatMarkdown = Flattened(markdown_);
    for (const auto& topic : topics) {
        SCOPED_TRACE(topic.topic);
        for (const std::string& phrase : topic.phrases) {
            EXPECT_NE(flatMarkdown.find(phrase), std::string::npos) << "README: " << phrase;
            EXPECT_NE(flatComments.find(phrase), std::string::npos) << "config.ini: " << phrase;
        }
    }
}

// A shipped text names only what a user of the packages has: their files, the downloads and
// the log the DLL writes, the report the settings program writes; no document of the repository,
// which neither package holds.
TEST_F(ShippedText, NamesOnlyFilesTheUserHas) {
    // The zip's files, which the installer test compares with the zip itself, and Uninstall.exe,
    // which the installer writes.
    const std::set<std::string> packaged = {"Frostvane.dll", "FrostvaneSettings.exe", "config.ini",
                                            "README.txt",    "LICENSE.txt",           "install.cmd",
                                            "uninstall.cmd", "Uninstall.exe"};
    const std::set<std::string> downloads = {"Frostvane-<version>-win64-setup.exe",
                                             "Frostvane-<version>-win64.zip"};
    // The log the DLL writes, and the report the settings program writes on the Desktop (its
    // name has a blank: the part after it is what a file name is found as).
    const std::set<std::string> written = {"frostvane.log", "frostvane.old.log", "diagnostics.txt"};
    const std::string texts[] = {text_, ReadWhole(FROSTVANE_SAMPLE_CONFIG)};
    for (const std::string& text : texts) {
        for (const std::string& name : NamedFiles(text)) {
            EXPECT_TRUE(packaged.count(name) || downloads.count(name) || written.count(name))
                << name << " is named by a shipped text but is not the user's";
        }
    }
    EXPECT_GE(NamedFiles(text_).size(), 8u);
}

// Every file the README links lies in the repository beside it.
TEST_F(ShippedText, ReadmeLinksLeadToFiles) {
    const std::string readme = ReadWhole(FROSTVANE_README);
    std::string folder = FROSTVANE_README;
    folder.erase(folder.rfind('/') + 1);
    int links = 0;
    for (const std::string& link : Matches(readme, std::regex(R"(\]\(([^)#\s]+)(#[^)]*)?\))"), 1)) {
        if (link.rfind("http", 0) == 0) {
            continue;
        }
        SCOPED_TRACE(link);
        EXPECT_NE(GetFileAttributesW(host_test::WindowsPath((folder + link).c_str()).c_str()),
                  INVALID_FILE_ATTRIBUTES);
        ++links;
    }
    EXPECT_GE(links, 8);
}
