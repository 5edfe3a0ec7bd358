// The settings program's editor of config.ini: each edit changes the bytes it must and no
// other, in every encoding the DLL reads; and the settings are read as the DLL reads them.
#include <gtest/gtest.h>

#include <functional>

#include "config_document.h"
#include "settings_model.h"

using FrostvaneSettings::ConfigDocument;
using FrostvaneSettings::ConfigEntry;

namespace {

// One row of the table: `edit` runs on a document made from `before`, must return true, and must
// leave exactly `after`. Strings here are raw file bytes, so encodings and line ends are compared
// byte for byte.
struct EditCase {
    const char* name;
    std::string before;
    std::function<bool(ConfigDocument&)> edit;
    std::string after;
};

// Writes the byte order mark FF FE, then each 16-bit unit low byte first: U+2603 becomes 03 26. A
// surrogate pair passes through as its two units.
std::string Utf16Le(const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

// Each name says which rule its row pins down. Section and key names are passed in lower case in
// the first row while the file has `[Config]` and `Effect`, so the lookup has to ignore case and
// keep the file's spelling and spacing.
const EditCase kEdits[] = {
    {"ValueReplacedInPlace", "; c\r\n[Config]\r\n  Effect = 1  \r\nx=y\r\n",
     [](ConfigDocument& d) { return d.SetValue(L"config", L"effect", L"2"); },
     "; c\r\n[Config]\r\n  Effect = 2  \r\nx=y\r\n"},
    {"MissingKeyAfterTheLastKeyNotAfterComments",
     "[config]\r\nsmallBorder=true\r\n; about [blend]\r\n\r\n[blend]\r\nr=1\r\n",
     [](ConfigDocument& d) { return d.SetValue(L"config", L"enabled", L"false"); },
     "[config]\r\nsmallBorder=true\r\nenabled=false\r\n; about [blend]\r\n\r\n[blend]\r\nr=1\r\n"},
    {"CommentedKeyIsNotTheKey", "[config]\r\n;effect=1\r\n",
     [](ConfigDocument& d) { return d.SetValue(L"config", L"effect", L"3"); },
     "[config]\r\neffect=3\r\n;effect=1\r\n"},
    {"MissingSectionAtTheEndOfAFileWithoutItsLastLineEnd", "[config]\nx=1",
     [](ConfigDocument& d) { return d.SetValue(L"blend", L"a", L"9"); },
     "[config]\nx=1\n\n[blend]\na=9\n"},
    {"OnlyTheFirstOfTwoSections", "[blend]\r\nr=1\r\n[blend]\r\nr=2\r\n",
     [](ConfigDocument& d) { return d.SetValue(L"blend", L"r", L"5"); },
     "[blend]\r\nr=5\r\n[blend]\r\nr=2\r\n"},
    {"NameWithoutEqualsBecomesTheKey", "[config]\r\nguard\r\n",
     [](ConfigDocument& d) { return d.SetValue(L"config", L"guard", L"false"); },
     "[config]\r\nguard=false\r\n"},
    {"QuotedValueReadsBackAsWritten", "[exclude]\r\n",
     [](ConfigDocument& d) {
         // The value carries quotes of its own, so a second pair is expected around it: a reader
         // that strips one outer pair then gets `"odd"` back with its quotes.
         return d.SetEntries(L"exclude", {{L"q", L"\"odd\""}});
     },
     "[exclude]\r\nq=\"\"odd\"\"\r\n"},
    {"EntriesEditedRemovedAndAddedCommentsKept",
     "[exclude]\r\n; mine\r\na=C:\\One\r\nb=C:\\Two\r\nc=C:\\Three\r\n[next]\r\n",
     [](ConfigDocument& d) {
         // The list is the whole wanted content of the section: `a` is equal and stays, `b` is
         // absent from it and goes, `c` is changed in its own place, and `location1` is new and
         // follows the last entry.
         return d.SetEntries(L"exclude",
                             {{L"a", L"C:\\One"}, {L"c", L"C:\\3"}, {L"location1", L"C:\\Four"}});
     },
     "[exclude]\r\n; mine\r\na=C:\\One\r\nc=C:\\3\r\nlocation1=C:\\Four\r\n[next]\r\n"},
    {"SectionRemovedCommentsKept", "[blend.dark]\r\n; night\r\nr=1\r\na=2\r\n[exclude]\r\nx=y\r\n",
     [](ConfigDocument& d) {
         // The removal gives no result to pass on, so the row reports success itself and the byte
         // comparison decides.
         d.RemoveSection(L"blend.dark");
         return true;
     },
     "; night\r\n[exclude]\r\nx=y\r\n"},
    {"Utf16KeepsItsEncodingAndOtherCharacters",
     Utf16Le(L"; \u00e9t\u00e9 \u2603\r\n[exclude]\r\nx=C:\\Caf\u00e9\r\n"),
     [](ConfigDocument& d) {
         return d.SetEntries(L"exclude", {{L"x", L"C:\\Caf\u00e9"}, {L"y", L"C:\\\u65e5\u672c"}});
     },
     Utf16Le(L"; \u00e9t\u00e9 \u2603\r\n[exclude]\r\nx=C:\\Caf\u00e9\r\ny=C:\\\u65e5\u672c\r\n")},
    {"Utf8AfterItsMark", "\xEF\xBB\xBF; caf\xC3\xA9\n[exclude]\n",
     [](ConfigDocument& d) {
         return d.SetEntries(L"exclude", {{L"x", L"D:\\\u00e9"}});
     },
     "\xEF\xBB\xBF; caf\xC3\xA9\n[exclude]\nx=D:\\\xC3\xA9\n"},
    {"AnsiRefusesWhatItCannotHold", "[exclude]\r\n",
     [](ConfigDocument& d) {
         // U+2603 has no place in the ANSI file, so the refusal is the success here, hence the
         // negation. The document must come out with its bytes as they were, not partly edited.
         return !d.SetEntries(L"exclude", {{L"x", L"C:\\\u2603"}});
     },
     "[exclude]\r\n"},
    {"BytesAboveAsciiKeptWhereNothingChanged", "; \xE9\xFF\x80\r\n[config]\r\neffect=1\r\n",
     [](ConfigDocument& d) { return d.SetValue(L"config", L"effect", L"2"); },
     "; \xE9\xFF\x80\r\n[config]\r\neffect=2\r\n"},
};

class Edits : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edits, ChangeOnlyWhatTheyMust) {
    // The bytes are compared once before the edit, so a loss in decoding or encoding shows up
    // apart from a mistake in the edit itself.
    ConfigDocument document(GetParam().before);
    EXPECT_EQ(document.Bytes(), GetParam().before) << "read and written unchanged";
    EXPECT_TRUE(GetParam().edit(document));
    EXPECT_EQ(document.Bytes(), GetParam().after);
}

// The row's name becomes the test's name, so it must be unique and made of letters and digits, as
// GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, Edits, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsState, ReadAsTheDllReadsThem) {
    using FrostvaneSettings::ReadState;
    // Section and value case differ on purpose, and the numbers cover too large, negative, and
    // digits followed by letters.
    const std::string text =
        "[CONFIG]\r\neffect=7\r\nEnabled=FALSE\r\nguard=perhaps\r\nsmallBorder=False\r\n"
        "[blend]\r\nr=300\r\ng=-4\r\nb=12abc\r\n[blend.dark]\r\na=5\r\n"
        "[exclude]\r\n;off=C:\\Off\r\non=C:\\On\r\n";
    const auto state = ReadState(text, 22621);
    EXPECT_EQ(state.effect, 1) << "out of range: the build's default";
    EXPECT_EQ(ReadState(text, 19045).effect, 0);
    EXPECT_FALSE(state.enabled);
    // `perhaps` is neither true nor false, and guard is expected to stay on.
    EXPECT_TRUE(state.guard);
    EXPECT_FALSE(state.smallBorder);
    // Tint lists r, g, b, a: 300 is cut to 255, -4 is raised to 0, `12abc` reads as its leading
    // 12, and the missing `a` is 0.
    EXPECT_EQ(state.tints[0], (FrostvaneSettings::Tint{255, 0, 12, 0}));
    // Index 0 is `[blend]`, 1 is light and 2 is dark. A mode without a section of its own reports
    // no own tint and copies index 0.
    EXPECT_FALSE(state.ownTint[1]);
    EXPECT_EQ(state.tints[1], state.tints[0]) << "light follows [blend]";
    // One key is enough to make the section the mode's own; r, g and b are then 0 and are not
    // borrowed from `[blend]`.
    EXPECT_TRUE(state.ownTint[2]);
    EXPECT_EQ(state.tints[2], (FrostvaneSettings::Tint{0, 0, 0, 5})) << "missing keys read as 0";
    EXPECT_EQ(state.exclusions, (std::vector<ConfigEntry>{{L"on", L"C:\\On"}}));
    // A file above the DLL's bound reads as absent.
    const auto large = ReadState("[config]\r\nenabled=false\r\n" + std::string(70000, ';'), 22621);
    // The setting stands before the padding, so a reader that merely cut the text short would
    // still find false. True shows that the whole text was dropped.
    EXPECT_TRUE(large.enabled);
}

TEST(SettingsState, OnlyChangedSettingsAreWritten) {
    const std::string text = "[config]\r\neffect=nonsense\r\n[blend]\r\nr=x\r\ng=y\r\n";
    // Text that is no valid value still reads as some value here. `to` starts as a copy, so g
    // alone differs, and `effect=nonsense` and `r=x` must survive instead of being rewritten as
    // what they were read as.
    const auto from = FrostvaneSettings::ReadState(text, 22621);
    auto to = from;
    to.tints[0].g = 7;
    ConfigDocument document(text);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(document, from, to));
    EXPECT_EQ(document.Bytes(), "[config]\r\neffect=nonsense\r\n[blend]\r\nr=x\r\ng=7\r\n");
    // A mode given its own tint gets all four keys.
    to.ownTint[1] = true;
    to.tints[1] = {1, 2, 3, 4};
    // A fresh document from the first text, so both differences between `from` and `to` are
    // written at once: g=7 in place, and the new section at the end after a blank line.
    ConfigDocument other(text);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(other, from, to));
    EXPECT_EQ(other.Bytes(),
              "[config]\r\neffect=nonsense\r\n[blend]\r\nr=x\r\ng=7\r\n\r\n"
              "[blend.light]\r\nr=1\r\ng=2\r\nb=3\r\na=4\r\n");
}

}  // namespace
