// The settings program's editor of config.ini: each edit changes the bytes it must and no
// other, in every encoding the DLL reads; and the settings are read as the DLL reads them.
#include <gtest/gtest.h>

#include <functional>

#include "config_document.h"
#include "settings_model.h"

using FrostvaneSettings::ConfigDocument;
using FrostvaneSettings::ConfigEntry;
using FrostvaneSettings::Sourced;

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
    {"KeyRemovedEveryLineOfItCommentsKept",
     "[config]\r\n; why\r\neffect=1\r\nguard=false\r\nEFFECT=2\r\n[blend]\r\neffect=3\r\n",
     [](ConfigDocument& d) {
         d.RemoveKey(L"config", L"effect");
         return true;
     },
     "[config]\r\n; why\r\nguard=false\r\n[blend]\r\neffect=3\r\n"},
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
    const std::string text =
        "[CONFIG]\r\neffect=7\r\nEnabled=FALSE\r\nguard=perhaps\r\nsmallBorder=False\r\n"
        "[blend]\r\nr=300\r\ng=-4\r\nb=12abc\r\n[blend.dark]\r\na=5\r\n"
        "[exclude]\r\n;off=C:\\Off\r\non=C:\\On\r\n";
    const auto state = ReadState(text, 22621);
    EXPECT_EQ(state.effect.value, 1) << "out of range: the build's default";
    EXPECT_EQ(ReadState(text, 19045).effect.value, 0);
    EXPECT_FALSE(state.enabled.value);
    EXPECT_TRUE(state.guard.value);
    EXPECT_FALSE(state.smallBorder.value);
    EXPECT_EQ(state.tints[0].value, (FrostvaneSettings::Tint{255, 0, 12, 0}));
    EXPECT_FALSE(state.ownTint[1]);
    EXPECT_EQ(state.tints[1], state.tints[0]) << "light follows [blend]";
    EXPECT_TRUE(state.ownTint[2]);
    // Missing keys read as 0, and a pure black tint is shown as the near black the DLL applies.
    EXPECT_EQ(state.tints[2].value, (FrostvaneSettings::Tint{0x28, 0x28, 0x28, 5}));
    EXPECT_EQ(ReadState("[blend]\r\nr=255\r\ng=255\r\nb=255\r\na=9\r\n", 22621).tints[0].value,
              (FrostvaneSettings::Tint{0xF9, 0xF9, 0xF9, 9}))
        << "and pure white as its near white";
    EXPECT_EQ(state.exclusions, (std::vector<ConfigEntry>{{L"on", L"C:\\On"}}));
    // A file above the DLL's bound reads as absent.
    const auto large = ReadState("[config]\r\nenabled=false\r\n" + std::string(70000, ';'), 22621);
    EXPECT_TRUE(large.enabled.value);
}

TEST(SettingsState, OnlyChangedSettingsAreWritten) {
    const std::string text = "[config]\r\neffect=nonsense\r\n[blend]\r\nr=x\r\ng=y\r\n";
    const auto from = FrostvaneSettings::ReadState(text, 22621);
    auto to = from;
    // A tint changed is written whole: the shown near black (r=x reads as 0) would otherwise
    // read back as another colour once one channel is no longer 0.
    to.tints[0].value.g = 7;
    ConfigDocument document(text);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(document, from, to));
    const std::string tinted =
        "[config]\r\neffect=nonsense\r\n[blend]\r\nr=40\r\ng=7\r\nb=40\r\na=0\r\n";
    EXPECT_EQ(document.Bytes(), tinted);
    EXPECT_EQ(FrostvaneSettings::ReadState(document.Bytes(), 22621).tints[0].value,
              to.tints[0].value);
    // A mode given its own tint gets all four keys.
    to.ownTint[1] = true;
    to.tints[1] = {{1, 2, 3, 4}, FrostvaneSettings::SettingSource::User};
    ConfigDocument other(text);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(other, from, to));
    EXPECT_EQ(other.Bytes(), tinted + "\r\n[blend.light]\r\nr=1\r\ng=2\r\nb=3\r\na=4\r\n");
}

// A UTF-16 file of odd length ends in half a character. The window reads its last value
// without it, as the DLL does, and Apply of opacity 77 writes a=77 (the odd byte following the
// new value made it a=775 for the DLL's reader).
TEST(SettingsState, AnOddLastByteOfUtf16IsNoPartOfTheValueReadOrWritten) {
    const std::string text = Utf16Le(L"[blend]\r\na=2") + "5";
    const auto from = FrostvaneSettings::ReadState(text, 22621);
    EXPECT_EQ(from.tints[0].value.a, 2);
    auto to = from;
    to.tints[0] = {{from.tints[0].value.r, from.tints[0].value.g, from.tints[0].value.b, 77},
                   FrostvaneSettings::SettingSource::User};
    ConfigDocument document(text);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(document, from, to));
    EXPECT_EQ(FrostvaneSettings::ReadState(document.Bytes(), 22621).tints[0].value.a, 77);
    EXPECT_EQ(document.Bytes().size() % 2, 0u) << "no half character left after the new value";
    // Unedited, the file's bytes stay as they are.
    EXPECT_EQ(ConfigDocument(text).Bytes(), text);
}

// The user's file over the machine's: each value says whose it is; a value set here goes to
// the user's file alone; "Use the defaults" removes the user's lines.
TEST(SettingsState, TheUsersOwnValuesOverTheMachinesAndTheDefaultsGiveThemBack) {
    using FrostvaneSettings::SettingSource;
    const std::string machine =
        "[config]\r\neffect=2\r\nguard=false\r\n[blend]\r\nr=10\r\ng=20\r\nb=30\r\na=40\r\n"
        "[exclude]\r\nsys=C:\\Windows\r\n";
    const std::string user = "; mine\r\n[config]\r\neffect=3\r\n[exclude]\r\nmine=D:\\Mine\r\n";
    const auto state = FrostvaneSettings::ReadState(user, machine, {}, 22621);
    EXPECT_EQ(state.effect, (Sourced<int>{3, SettingSource::User}));
    EXPECT_EQ(state.guard, (Sourced<bool>{false, SettingSource::Machine}));
    EXPECT_EQ(state.enabled, (Sourced<bool>{true, SettingSource::Default}));
    EXPECT_EQ(state.tints[0].source, SettingSource::Machine);
    EXPECT_EQ(state.tints[0].value, (FrostvaneSettings::Tint{10, 20, 30, 40}));
    EXPECT_EQ(state.exclusions, (std::vector<ConfigEntry>{{L"mine", L"D:\\Mine"}}));
    EXPECT_EQ(state.defaultExclusions, (std::vector<std::wstring>{L"C:\\Windows"}));

    // The user turns the guard on: written to the user's file, the machine's untouched.
    auto to = state;
    to.guard = {true, SettingSource::User};
    ConfigDocument document(user);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(document, state, to));
    EXPECT_EQ(document.Bytes(),
              "; mine\r\n[config]\r\neffect=3\r\nguard=true\r\n[exclude]\r\nmine=D:\\Mine\r\n");

    // "Use the defaults": the user's values go, their comments stay; the machine's show.
    const auto under = FrostvaneSettings::ReadState({}, machine, {}, 22621);
    const auto defaults = FrostvaneSettings::DefaultsOf(to, under);
    EXPECT_EQ(defaults.effect, (Sourced<int>{2, SettingSource::Machine}));
    ConfigDocument reset(document.Bytes());
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(
        reset, FrostvaneSettings::ReadState(document.Bytes(), machine, {}, 22621), defaults));
    EXPECT_EQ(reset.Bytes(), "; mine\r\n[config]\r\n[exclude]\r\n");
    EXPECT_EQ(FrostvaneSettings::ReadState(reset.Bytes(), machine, {}, 22621), under);
}

TEST(SettingsState, APolicyValueWinsAndIsNeverWritten) {
    using FrostvaneSettings::SettingSource;
    Frostvane::PolicyValues policy;
    policy.enabled = false;
    policy.effect = 2;
    const std::string user = "[config]\r\nenabled=true\r\neffect=1\r\n";
    const auto state = FrostvaneSettings::ReadState(user, {}, policy, 22621);
    EXPECT_EQ(state.enabled, (Sourced<bool>{false, SettingSource::Policy}));
    EXPECT_EQ(state.effect, (Sourced<int>{2, SettingSource::Policy}));
    const auto defaults =
        FrostvaneSettings::DefaultsOf(state, FrostvaneSettings::ReadState({}, {}, policy, 22621));
    ConfigDocument document(user);
    ASSERT_TRUE(FrostvaneSettings::WriteChanges(document, state, defaults));
    EXPECT_EQ(document.Bytes(), user) << "the user's lines under a policy stay for when it goes";
}

// [exclude] as Apply saves it: what the window read, what the user made of it, and the file as
// it is now (another program's edit, or lines of a file too large for the DLL to read).
struct MergeCase {
    const char* name;
    std::vector<ConfigEntry> read, wanted, current, saved;
};

const MergeCase kMerges[] = {
    {"NothingChangedAnywhere",
     {{L"a", L"C:\\A"}},
     {{L"a", L"C:\\A"}},
     {{L"a", L"C:\\A"}},
     {{L"a", L"C:\\A"}}},
    {"AnotherProgramsLineStaysBesideTheUsersNewOne",
     {{L"a", L"C:\\A"}},
     {{L"a", L"C:\\A"}, {L"location1", L"C:\\Mine"}},
     {{L"a", L"C:\\A"}, {L"b", L"C:\\TheirEdit"}},
     {{L"a", L"C:\\A"}, {L"b", L"C:\\TheirEdit"}, {L"location1", L"C:\\Mine"}}},
    {"LinesNotReadStayWhenOneIsAdded",
     {},
     {{L"location1", L"C:\\Third"}},
     {{L"location1", L"C:\\One"}, {L"location2", L"C:\\Two"}},
     {{L"location1", L"C:\\One"}, {L"location2", L"C:\\Two"}, {L"location3", L"C:\\Third"}}},
    {"RemovedHereGoesTheirChangeStays",
     {{L"a", L"C:\\A"}, {L"b", L"C:\\B"}},
     {},
     {{L"a", L"C:\\A"}, {L"b", L"C:\\TheirB"}},
     {{L"b", L"C:\\TheirB"}}},
    {"ChangedHere",
     {{L"a", L"C:\\A"}},
     {{L"a", L"C:\\New"}},
     {{L"a", L"C:\\A"}, {L"z", L"Z:"}},
     {{L"a", L"C:\\New"}, {L"z", L"Z:"}}},
    {"ChangedHereAndThereBothStay",
     {{L"a", L"C:\\A"}},
     {{L"a", L"C:\\Mine"}},
     {{L"a", L"C:\\Theirs"}},
     {{L"a", L"C:\\Theirs"}, {L"location1", L"C:\\Mine"}}},
    {"AddedByBothOnce",
     {},
     {{L"location1", L"C:\\Same"}},
     {{L"x", L"C:\\Same"}},
     {{L"x", L"C:\\Same"}}},
};

class Merges : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merges, KeepEveryoneElsesLines) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(FrostvaneSettings::MergeExclusions(c.read, c.wanted, c.current), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, Merges, ::testing::ValuesIn(kMerges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
