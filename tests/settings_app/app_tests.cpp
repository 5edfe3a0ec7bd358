// FrostvaneSettings.exe under Wine, driven through its own controls: every setting written to
// config.ini and read back, the rest of the file kept byte for byte, Cancel and Escape, a file
// that cannot be written, the crash-loop guard's reset and a second copy of the program.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <map>

#include "app_driver.h"
#include "resource.h"
#include "standin_run.h"

namespace {

// The shell's name for the Computer folder, a location that is not a file path. It is a narrow
// string because it is compared with the file's bytes. For the controls it is widened character by
// character, which is exact here since the characters are plain ASCII.
const std::string kFolderComputer = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// Gives the position of the first exact match, or -1 when the item is absent. In the list Acrylic,
// Mica, Mica Alt, the item "Mica Alt" gives 2, the index that Choose takes.
int IndexOf(const std::vector<std::wstring>& items, const std::wstring& item) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == item) {
            return int(i);
        }
    }
    return -1;
}

// The colour dialog's red, green and blue boxes (Windows' colordlg.h).
constexpr int kRedBox = 706, kGreenBox = 707, kBlueBox = 708;

// Picks a colour with the system colour dialog, typed into its boxes as a user would.
void PickColour(const SettingsApp& app, int r, int g, int b) {
    // Posted rather than sent: the dialog is modal and runs inside the button's handler, so a call
    // that waited for that handler would not come back to fill in the boxes.
    app.PostClick(IDC_TINT_COLOUR);
    const HWND dialog = app.WaitForDialog();
    ASSERT_NE(dialog, nullptr) << "no colour dialog";
    // The first element is spelled as a std::pair to give the list its type; the two plain braces
    // after it then convert to that type.
    for (const auto& [box, value] : {std::pair{kRedBox, r}, {kGreenBox, g}, {kBlueBox, b}}) {
        const HWND edit = GetDlgItem(dialog, box);
        ASSERT_NE(edit, nullptr) << box;
        // SendMessageW returns after the box has taken the text, so the temporary string lives
        // long enough. Windows carries the text of WM_SETTEXT over to the other process.
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::to_wstring(value).c_str()));
    }
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    // The colour is in the settings window only after the dialog has closed, so callers may go on
    // from here. A failed ASSERT leaves this function alone; the calling test continues with its
    // own checks.
    ASSERT_TRUE(SettingsApp::WaitGone(dialog));
}

// Gives each test its own copy of the program in a directory named after the test, so one test's
// config.ini is not seen by another. The SettingsApp objects are locals of the test bodies and
// therefore end before these members do.
class SettingsAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory of the test's own name ("Case/Param" made one word).
        std::wstring name;
        for (const char* c = ::testing::UnitTest::GetInstance()->current_test_info()->name(); *c;
             ++c) {
            // A parameterized test has a name such as SaysWhatToDoAndLosesNothing/ReadOnly, where
            // the slash would act as a path separator. It becomes
            // SaysWhatToDoAndLosesNothing_ReadOnly.
            name += *c == '/' ? L'_' : wchar_t(*c);
        }
        copy_ = CopyApp(name);
    }
    // Constructed with the fixture, before SetUp and before a test starts the program. The effect
    // names and the Acrylic default that the tests expect belong to this build.
    BuildNumberOverride build_{22621};
    AppCopy copy_;
};

// Changes the settings in one window and compares the whole file byte for byte. A second run then
// reads the values back, takes some of them out again and saves with OK instead of Apply.
TEST_F(SettingsAppTest, EverySettingIsWrittenAndReadBackWithTheRestOfTheFileKept) {
    // Each odd line here has a purpose: comments before, between and after values, a key the
    // program does not know, a comment behind a value and a blank line between two sections. The
    // sections also end differently, which decides where added keys go.
    const std::string original =
        "; my settings, kept as they are\r\n"
        "[config]\r\n"
        "effect=2\r\n"
        "smallBorder=true   ; thin\r\n"
        "mystery=42\r\n"
        "\r\n"
        "[blend]\r\n"
        "r=10\r\n"
        "g=20\r\n"
        "b=30\r\n"
        "a=0\r\n"
        "; the end of the tint\r\n"
        "[exclude]\r\n"
        "sys=C:\\Windows\r\n";
    ASSERT_TRUE(WriteBytes(copy_.config, original));
    {
        // The block ends this window before the second run below. A second copy from the same
        // folder would hand over to the first one and exit.
        SettingsApp app;
        ASSERT_TRUE(app.Start(copy_.exe));
        // What this Windows shows, and what it does not with the reason.
        const std::vector<std::wstring> effects = app.Items(IDC_EFFECT);
        EXPECT_EQ(effects, (std::vector<std::wstring>{L"Acrylic", L"Mica", L"Mica Alt"}));
        // The list index is not the number in the file: effect=2 is Mica, the item at index 1.
        // Blur is not in the list, and the note beside it has to mention it.
        EXPECT_EQ(app.ChosenIndex(IDC_EFFECT), 1);
        EXPECT_NE(app.Text(IDC_EFFECT_NOTE).find(L"blur"), std::wstring::npos);
        EXPECT_TRUE(app.Checked(IDC_ENABLED));
        // The line reads "smallBorder=true   ; thin", so this also checks that a comment behind a
        // value is not taken as part of it.
        EXPECT_TRUE(app.Checked(IDC_SMALL_BORDER));
        EXPECT_FALSE(app.Enabled(IDC_APPLY)) << "nothing changed yet";

        // Index 2 in the list, saved below as effect=3.
        app.Choose(IDC_EFFECT, IndexOf(effects, L"Mica Alt"));
        app.Click(IDC_ENABLED);
        app.Click(IDC_GUARD);
        app.Click(IDC_SMALL_BORDER);
        // The tint mode has not been touched yet, so this opacity and the colour picked next
        // belong to [blend].
        app.Slide(IDC_TINT_OPACITY, 128);
        PickColour(app, 200, 100, 50);
        app.Choose(IDC_TINT_MODE, 2);  // dark
        EXPECT_FALSE(app.Checked(IDC_TINT_OWN));
        EXPECT_FALSE(app.Enabled(IDC_TINT_OPACITY)) << "follows [blend] until given its own";
        // Giving the mode its own tint copies what [blend] holds in the window, including the
        // changes not saved yet: 200, 100, 50 and 128. The slide to 200 after it changes the dark
        // copy alone, so the file ends with a=128 in [blend] and a=200 in [blend.dark].
        app.Click(IDC_TINT_OWN);
        EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 128) << "starts from [blend]";
        app.Slide(IDC_TINT_OPACITY, 200);
        app.SelectListItem(IDC_EXCLUDE_LIST, 0);
        EXPECT_EQ(app.Text(IDC_EXCLUDE_EDIT), L"C:\\Windows");
        app.Type(IDC_EXCLUDE_EDIT, L"C:\\Windows\\System32");
        // Change edits the selected entry in place, so the line keeps its key "sys" and its
        // position. Add below makes a new entry, which gets the key location1.
        app.Click(IDC_EXCLUDE_CHANGE);
        app.Type(IDC_EXCLUDE_EDIT, std::wstring(kFolderComputer.begin(), kFolderComputer.end()));
        app.Click(IDC_EXCLUDE_ADD);
        EXPECT_TRUE(app.Enabled(IDC_APPLY));
        // The button's state and the file are checked directly afterwards, so this click has to
        // return after the save has finished.
        app.Click(IDC_APPLY);
        EXPECT_FALSE(app.Enabled(IDC_APPLY)) << "saved";
    }
    // Known keys are rewritten on their own lines, and smallBorder loses the comment behind its
    // value. The missing keys enabled and guard go to the end of [config], before the blank line.
    // The new [blend.dark] section comes last, after a blank line of its own.
    EXPECT_EQ(ReadBytes(copy_.config),
              "; my settings, kept as they are\r\n"
              "[config]\r\n"
              "effect=3\r\n"
              "smallBorder=false\r\n"
              "mystery=42\r\n"
              "enabled=false\r\n"
              "guard=false\r\n"
              "\r\n"
              "[blend]\r\n"
              "r=200\r\n"
              "g=100\r\n"
              "b=50\r\n"
              "a=128\r\n"
              "; the end of the tint\r\n"
              "[exclude]\r\n"
              "sys=C:\\Windows\\System32\r\n"
              "location1=" +
                  kFolderComputer +
                  "\r\n"
                  "\r\n"
                  "[blend.dark]\r\n"
                  "r=200\r\n"
                  "g=100\r\n"
                  "b=50\r\n"
                  "a=200\r\n");

    // A new run shows what was saved.
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    // The name is compared rather than the index, so the check shows that effect=3 is read back as
    // the same effect that was chosen.
    EXPECT_EQ(app.Items(IDC_EFFECT)[app.ChosenIndex(IDC_EFFECT)], L"Mica Alt");
    EXPECT_FALSE(app.Checked(IDC_ENABLED));
    EXPECT_FALSE(app.Checked(IDC_GUARD));
    EXPECT_FALSE(app.Checked(IDC_SMALL_BORDER));
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 128);
    app.Choose(IDC_TINT_MODE, 2);
    EXPECT_TRUE(app.Checked(IDC_TINT_OWN));
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 200);
    // Mode 1 was left without a tint of its own, so the box must be clear here although it is
    // ticked for mode 2.
    app.Choose(IDC_TINT_MODE, 1);
    EXPECT_FALSE(app.Checked(IDC_TINT_OWN));
    EXPECT_EQ(
        app.ListItems(IDC_EXCLUDE_LIST),
        (std::vector<std::wstring>{L"C:\\Windows\\System32",
                                   std::wstring(kFolderComputer.begin(), kFolderComputer.end())}));
    // Removing a location and a mode's own tint takes their lines out, and nothing else.
    app.SelectListItem(IDC_EXCLUDE_LIST, 0);
    // Removes the entry selected above, the one stored under "sys". The other entry must keep its
    // key location1 and not be renumbered.
    app.Click(IDC_EXCLUDE_REMOVE);
    app.Choose(IDC_TINT_MODE, 2);
    app.Click(IDC_TINT_OWN);
    app.Click(IDOK);
    EXPECT_TRUE(app.WaitForExit(10000)) << "OK saves and closes";
    const std::string after = ReadBytes(copy_.config);
    // Compares from [exclude] to the end of the file. The sys line is gone and so is [blend.dark]
    // with its header, while the blank line that stood before that section stays.
    EXPECT_EQ(after.substr(after.find("[exclude]")),
              "[exclude]\r\nlocation1=" + kFolderComputer + "\r\n\r\n");
}

TEST_F(SettingsAppTest, ValuesItDoesNotUnderstandShowTheDefaultsAndStayUntilChanged) {
    // Each value is wrong in its own way: a word where a number belongs, a word that is neither
    // true nor false, numbers above and below a channel's range, and digits followed by letters.
    const std::string original =
        "[config]\r\neffect=fast\r\nenabled=maybe\r\nsmallBorder=thin\r\n"
        "[blend]\r\nr=300\r\ng=-4\r\nb=blue\r\na=12abc\r\n";
    ASSERT_TRUE(WriteBytes(copy_.config, original));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    // As the DLL reads them: acrylic after build 22000, enabled, a thin border (neither true
    // nor false), channels clamped, digits up to the first other character.
    EXPECT_EQ(app.Items(IDC_EFFECT)[app.ChosenIndex(IDC_EFFECT)], L"Acrylic");
    EXPECT_TRUE(app.Checked(IDC_ENABLED));
    EXPECT_TRUE(app.Checked(IDC_SMALL_BORDER));
    // From "12abc" the leading digits 12 count and the rest is ignored.
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 12);
    // One key the file lacks and one it has are changed, so the save both adds a line and replaces
    // one while the values not understood are still around them.
    app.Click(IDC_GUARD);
    app.Slide(IDC_TINT_OPACITY, 13);
    app.Click(IDC_APPLY);
    // A save writes what was changed, not what the window shows. r=300 is not rewritten as its
    // clamped value, and effect=fast does not become the Acrylic shown. Only a, moved from 12 to
    // 13, loses its trailing letters, and guard is added at the end of [config].
    EXPECT_EQ(ReadBytes(copy_.config),
              "[config]\r\neffect=fast\r\nenabled=maybe\r\nsmallBorder=thin\r\nguard=false\r\n"
              "[blend]\r\nr=300\r\ng=-4\r\nb=blue\r\na=13\r\n");
}

TEST_F(SettingsAppTest, WithoutAFileTheDefaultsShowAndApplyMakesOne) {
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    EXPECT_EQ(app.Items(IDC_EFFECT)[app.ChosenIndex(IDC_EFFECT)], L"Acrylic");
    EXPECT_TRUE(app.Checked(IDC_ENABLED));
    EXPECT_TRUE(app.Checked(IDC_GUARD));
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 0);
    EXPECT_TRUE(app.ListItems(IDC_EXCLUDE_LIST).empty());
    app.Click(IDC_GUARD);
    app.Click(IDC_APPLY);
    // The new file holds the single value that differs from before. The defaults are not written
    // out, so they can still come from elsewhere later.
    EXPECT_EQ(ReadBytes(copy_.config), "[config]\r\nguard=false\r\n");
}

// The system folder picker's name box (Windows' edt1) and its Open button.
constexpr int kPickerName = 1152;

TEST_F(SettingsAppTest, AddFolderTakesThePickersFolder) {
    // The section has a comment but no key, so there is no existing entry after which the new line
    // could go.
    ASSERT_TRUE(WriteBytes(copy_.config, "[exclude]\r\n; mine\r\n"));
    const std::wstring folder = L"C:\\windows\\system32";
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    // Posted because the folder picker is modal, like the colour dialog in PickColour.
    app.PostClick(IDC_EXCLUDE_BROWSE);
    const HWND picker = app.WaitForDialog();
    ASSERT_NE(picker, nullptr) << "no folder picker";
    const HWND name = GetDlgItem(picker, kPickerName);
    ASSERT_NE(name, nullptr);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    PostMessageW(GetDlgItem(picker, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(SettingsApp::WaitGone(picker));
    // An ASSERT, because the next line reads the first item and must not do so in an empty list.
    ASSERT_EQ(app.ListItems(IDC_EXCLUDE_LIST).size(), 1u);
    // Compared without regard to case, since the picker may give the folder back in the case it
    // has on disk.
    EXPECT_TRUE(_wcsicmp(app.ListItems(IDC_EXCLUDE_LIST)[0].c_str(), folder.c_str()) == 0)
        << app.ListItems(IDC_EXCLUDE_LIST)[0];
    app.Click(IDC_APPLY);
    const std::string saved = ReadBytes(copy_.config);
    // In a section without keys, right after its header.
    EXPECT_EQ(saved.rfind("[exclude]\r\nlocation1=", 0), 0u) << saved;
    // The comment with its line end is 8 characters long, 6 for "; mine" and 2 for the break. The
    // new line must therefore stand between the header and the comment.
    EXPECT_EQ(saved.substr(saved.size() - 8), "; mine\r\n") << saved;
}

// A file edited elsewhere shows at the window's next activation, unless the window holds
// changes of its own.
TEST_F(SettingsAppTest, AnActivationShowsTheFileAsItIsNow) {
    ASSERT_TRUE(WriteBytes(copy_.config, "[blend]\r\na=10\r\n"));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    ASSERT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 10);
    ASSERT_TRUE(WriteBytes(copy_.config, "[blend]\r\na=20\r\n"));
    // The message is sent directly, so the test does not depend on which window the desktop has in
    // front.
    SendMessageW(app.Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 20);
    // From here on the window holds a change that is not saved, which is the condition for the
    // next activation to leave its values alone.
    app.Click(IDC_GUARD);
    ASSERT_TRUE(WriteBytes(copy_.config, "[blend]\r\na=30\r\n"));
    SendMessageW(app.Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 20) << "the user's changes stay";
    EXPECT_FALSE(app.Checked(IDC_GUARD));
    app.Click(IDC_APPLY);
    // The window still shows 20, but the user did not set that value, so the save leaves the 30
    // found in the file. The guard the user did change goes into a new section after a blank line.
    EXPECT_EQ(ReadBytes(copy_.config), "[blend]\r\na=30\r\n\r\n[config]\r\nguard=false\r\n")
        << "what changed elsewhere stays too";
}

TEST_F(SettingsAppTest, CancelAndEscapeChangeNothing) {
    // Line ends of a bare \n and no \r: a save that rewrote the file in the program's own style
    // would show up in the comparison.
    const std::string original = "; mine\n[config]\neffect=1\n";
    ASSERT_TRUE(WriteBytes(copy_.config, original));
    // The first pass leaves the file as it was, so the second starts from the same bytes without
    // writing them again.
    for (const bool escape : {false, true}) {
        SettingsApp app;
        ASSERT_TRUE(app.Start(copy_.exe));
        // Two real changes, so that there is something to discard and the comparison afterwards
        // means something.
        app.Click(IDC_ENABLED);
        app.Slide(IDC_TINT_OPACITY, 99);
        if (escape) {
            app.PressKey(VK_ESCAPE);
        } else {
            app.PostClick(IDCANCEL);
        }
        EXPECT_TRUE(app.WaitForExit(10000)) << (escape ? "Escape" : "Cancel");
        EXPECT_EQ(ReadBytes(copy_.config), original);
    }
}

// A file that cannot be replaced: a clear message, the file as it was, the changes still in
// the window, saved once the file can be written again.
struct Unwritable {
    // Serves twice: as the last part of the test's name, and to choose in the test body how the
    // file is blocked.
    const char* name;
    const wchar_t* said;  // part of the message
};

// Joins the fixture, with its own program copy for each case, to gtest's parameter. SetUp runs
// once per case.
class UnwritableFile : public SettingsAppTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritableFile, SaysWhatToDoAndLosesNothing) {
    const std::string original = "[config]\r\n; keep me\r\neffect=1\r\n";
    ASSERT_TRUE(WriteBytes(copy_.config, original));
    const bool readOnly = std::string(GetParam().name) == "ReadOnly";
    // Stays invalid in the read-only case, where no handle is opened and none is closed at the
    // end.
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (readOnly) {
        ASSERT_TRUE(SetFileAttributesW(copy_.config.c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
        // An editor that holds the file open and shares it with readers only.
        holder = CreateFileW(copy_.config.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    app.Slide(IDC_TINT_OPACITY, 77);
    // Posted because a message box is expected: it is modal and would hold back a call that waits
    // for the click's handler.
    app.PostClick(IDC_APPLY);
    const HWND message = app.WaitForDialog();
    ASSERT_NE(message, nullptr) << "no message";
    const std::wstring text = SettingsApp::DialogText(message);
    EXPECT_NE(text.find(GetParam().said), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Your changes are still in this window"), std::wstring::npos) << text;
    PostMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(SettingsApp::WaitGone(message));

    EXPECT_EQ(ReadBytes(copy_.config), original);
    EXPECT_EQ(app.SliderPosition(IDC_TINT_OPACITY), 77);
    // Apply stays enabled because the change is still unsaved, which is what lets the same window
    // try again further down.
    EXPECT_TRUE(app.Enabled(IDC_APPLY));
    WIN32_FIND_DATAW found;
    const std::wstring folder = copy_.config.substr(0, copy_.config.rfind(L'\\'));
    // Looks for a *.new file that a failed save could leave behind. FindFirstFileW returns
    // INVALID_HANDLE_VALUE when nothing matches, so here that value is the good result.
    const HANDLE search = FindFirstFileW((folder + L"\\*.new").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a file left beside it";
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }

    // Takes away the obstacle set up above, and the second Apply then runs in the same window
    // without the value being entered again.
    if (readOnly) {
        SetFileAttributesW(copy_.config.c_str(), FILE_ATTRIBUTE_NORMAL);
    } else {
        CloseHandle(holder);
    }
    app.Click(IDC_APPLY);
    // Only the opacity was changed, so the new [blend] section has the line a=77 and no lines for
    // the three colours.
    EXPECT_EQ(ReadBytes(copy_.config),
              "[config]\r\n; keep me\r\neffect=1\r\n\r\n[blend]\r\na=77\r\n");
}

// The last argument turns the name field into the test's suffix, giving /ReadOnly and /HeldOpen
// instead of numbers. gtest accepts letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Cases, UnwritableFile,
                         ::testing::Values(Unwritable{"ReadOnly", L"is read-only"},
                                           Unwritable{"HeldOpen", L"another program has"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Explorer reading the file as a folder window opens holds it for a moment only.
TEST_F(SettingsAppTest, AReaderHoldingTheFileForAMomentDoesNotStopTheSave) {
    ASSERT_TRUE(WriteBytes(copy_.config, "[blend]\r\na=1\r\n"));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    app.Slide(IDC_TINT_OPACITY, 2);
    // Opened after the window has read the file, so the save is what meets the handle. It shares
    // reading only, as in the HeldOpen case.
    const HANDLE reader = CreateFileW(copy_.config.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Posted so that this thread is free to close the reader while the save is still being tried.
    app.PostClick(IDC_APPLY);
    Sleep(150);
    CloseHandle(reader);
    // The moment of the save is not known, so the file is polled for up to 10 seconds. The loop
    // ends on a match or at the deadline, and the EXPECT after it tells the two apart.
    const ULONGLONG end = GetTickCount64() + 10000;
    while (ReadBytes(copy_.config) != "[blend]\r\na=2\r\n" && GetTickCount64() < end) {
        Sleep(50);
    }
    EXPECT_EQ(ReadBytes(copy_.config), "[blend]\r\na=2\r\n");
    // Half a second without a dialog counts as no message, so this line takes that long when the
    // test passes.
    EXPECT_EQ(app.WaitForDialog(500), nullptr) << "a message for a moment's read";
}

TEST_F(SettingsAppTest, TheGuardIsShownAndClearedByItsButton) {
    HKEY key = nullptr;
    // Opens the key or creates it. It lies in the current user's registry and not in the test's
    // own directory, so what is left there would be seen by later tests.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Frostvane", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Whatever happens here, the suite's later folder windows are not held back.
    struct Cleared {
        HKEY key;
        // Runs on an early return by ASSERT too. It is declared before the window, so it is
        // destroyed after it. Deleting a value the button has already removed merely returns an
        // error, which is ignored.
        ~Cleared() {
            RegDeleteValueW(key, L"UncleanStarts");
            RegDeleteValueW(key, L"StartupPending");
            RegCloseKey(key);
        }
    } cleared{key};
    const DWORD three = 3, one = 1;
    // Together the two values describe a crash loop: three starts that did not end cleanly and one
    // still pending. The size 4 is that of a DWORD.
    RegSetValueExW(key, L"UncleanStarts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4);
    RegSetValueExW(key, L"StartupPending", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    EXPECT_NE(app.Text(IDC_STATUS_GUARD).find(L"holds Frostvane back"), std::wstring::npos)
        << app.Text(IDC_STATUS_GUARD);
    ASSERT_TRUE(app.Enabled(IDC_CLEAR_GUARD));
    app.Click(IDC_CLEAR_GUARD);
    DWORD value = 0, size = sizeof(value);
    // The query has to fail: the button must delete the value, not set it to zero. The same holds
    // for StartupPending below.
    EXPECT_NE(RegQueryValueExW(key, L"UncleanStarts", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_NE(RegQueryValueExW(key, L"StartupPending", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    // The status line and the button have to follow in the open window, without a new start.
    EXPECT_NE(app.Text(IDC_STATUS_GUARD).find(L"lets Frostvane start"), std::wstring::npos);
    EXPECT_FALSE(app.Enabled(IDC_CLEAR_GUARD));
}

// C:\windows\explorer.exe replaced by the fake shell for as long as the object lives.
class FakeExplorer {
public:
    // The old log goes first, so earlier starts are not counted. The variable is set before the
    // test starts a process, so that children inherit it. The copy is tried only if the move
    // succeeded, otherwise it would overwrite the one real explorer.exe. A constructor cannot
    // return a failure, so the test asks Placed().
    explicit FakeExplorer(const std::wstring& log) : log_(log) {
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        path_ = std::wstring(windows) + L"\\explorer.exe";
        saved_ = path_ + L".settings-test";
        DeleteFileW(log_.c_str());
        SetEnvironmentVariableW(L"FROSTVANE_FAKE_SHELL_LOG", log_.c_str());
        placed_ = MoveFileExW(path_.c_str(), saved_.c_str(), MOVEFILE_REPLACE_EXISTING) &&
                  CopyFileW(FakeShellPath().c_str(), path_.c_str(), FALSE);
    }
    // The processes end before the file is deleted, because Windows does not delete a program file
    // that is running.
    ~FakeExplorer() {
        // Every copy still running, then the file put back.
        for (DWORD id : Started()) {
            const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
            if (process) {
                TerminateProcess(process, 0);
                // TerminateProcess returns before the process is really gone, so the wait is
                // needed for the deletion below to work.
                WaitForSingleObject(process, 5000);
                CloseHandle(process);
            }
        }
        DeleteFileW(path_.c_str());
        MoveFileExW(saved_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
        // A null value removes the variable, so processes started by later tests do not inherit
        // it.
        SetEnvironmentVariableW(L"FROSTVANE_FAKE_SHELL_LOG", nullptr);
    }
    bool Placed() const { return placed_; }
    const std::wstring& Path() const { return path_; }
    // The process ids of every start, in order.
    std::vector<DWORD> Started() const {
        // Reads the whole log anew at each call. For "started 1234" found at position 0, the
        // number begins at 8, the length of "started ", and stoul stops at the first character
        // that is not a digit. The search then goes on one character further, so it cannot find
        // the same entry twice.
        std::vector<DWORD> ids;
        std::string text = ReadBytes(log_);
        for (size_t at = text.find("started "); at != std::string::npos;
             at = text.find("started ", at + 1)) {
            ids.push_back(DWORD(std::stoul(text.substr(at + 8))));
        }
        return ids;
    }
    // Waits until there have been `count` starts.
    bool WaitForStarts(size_t count, DWORD ms = 15000) const {
        // The count is checked before the clock, so a number already reached gives true at once.
        // More starts than asked for count as success too.
        const ULONGLONG end = GetTickCount64() + ms;
        while (Started().size() < count) {
            if (GetTickCount64() > end) {
                return false;
            }
            Sleep(50);
        }
        return true;
    }

private:
    std::wstring log_, path_, saved_;
    bool placed_ = false;
};

// Restart Explorer asks, and only a yes ends Explorer and starts it again.
TEST_F(SettingsAppTest, RestartExplorerAsksThenEndsAndStartsIt) {
    // Declared before the window and so destroyed after it: the real explorer.exe comes back when
    // the settings program is no longer using the fake one.
    const FakeExplorer explorer(copy_.directory + L"\\shell.log");
    ASSERT_TRUE(explorer.Placed());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION first{};
    // CreateProcessW may write into its command line, hence a modifiable string passed with
    // data(). The quotes keep a path with spaces as one argument.
    std::wstring command = L"\"" + explorer.Path() + L"\"";
    ASSERT_TRUE(CreateProcessW(explorer.Path().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &first));
    CloseHandle(first.hThread);
    // The first start has to be in the log before the button is used; otherwise a count of two
    // below would not prove a restart.
    ASSERT_TRUE(explorer.WaitForStarts(1));

    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    // No comes first, while the first process is still running. After a yes it would be gone, and
    // a no could not be shown to spare it.
    for (const int answer : {IDNO, IDYES}) {
        app.PostClick(IDC_RESTART_EXPLORER);
        const HWND question = app.WaitForDialog();
        ASSERT_NE(question, nullptr) << "no question";
        EXPECT_NE(SettingsApp::DialogText(question).find(L"Restart Explorer now?"),
                  std::wstring::npos);
        PostMessageW(GetDlgItem(question, answer), BM_CLICK, 0, 0);
        ASSERT_TRUE(SettingsApp::WaitGone(question));
        if (answer == IDNO) {
            // Gives a wrong restart half a second to happen, since there is no event to wait for
            // when nothing should occur.
            Sleep(500);
            // A timeout of 0 asks without waiting; WAIT_TIMEOUT means the process is still
            // running.
            EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), WAIT_TIMEOUT) << "ended on a no";
            EXPECT_EQ(explorer.Started().size(), 1u);
        }
    }
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 10000), WAIT_OBJECT_0) << "not ended";
    ASSERT_TRUE(explorer.WaitForStarts(2)) << "not started again";
    // Windows does not give a process id to another process while a handle to the old one is open.
    // That is why the handle is closed after this comparison.
    EXPECT_NE(explorer.Started()[1], first.dwProcessId);
    CloseHandle(first.hProcess);
}

// The manifest Windows reads: the common controls of version 6 and per-monitor DPI awareness
// v2, which the window shows as per-monitor awareness (Wine has no v2 of its own).
TEST_F(SettingsAppTest, TheManifestAsksForCommonControls6AndPerMonitorDpi) {
    // Loaded as data, the file's resources can be read without its code being run.
    const HMODULE image = LoadLibraryExW(copy_.exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    // Type 24 is RT_MANIFEST, and 1 is the id under which Windows looks for a program's own
    // manifest.
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    // A resource has no terminating zero, so its size is passed along. The string is a copy, which
    // makes it valid after FreeLibrary.
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, found))),
                               SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos);

    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    // This call reduces a context to its plain awareness level, so per-monitor v1 and v2 give the
    // same answer. The v2 wish itself is checked in the manifest text above.
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(app.Window())),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

// Callback for EnumChildWindows; texts points to the caller's vector. WM_GETTEXT is sent because
// GetWindowTextW does not fetch a control's text from another process. Up to 511 characters are
// kept, and returning TRUE goes on to the next control.
BOOL CALLBACK CollectControlText(HWND child, LPARAM texts) {
    wchar_t text[512] = {};
    SendMessageW(child, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(text);
    return TRUE;
}

// Every control the keyboard reaches by a letter has a letter of its own.
TEST_F(SettingsAppTest, EveryAccessKeyIsTheOnlyOne) {
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    std::vector<std::wstring> texts;
    EnumChildWindows(app.Window(), CollectControlText, reinterpret_cast<LPARAM>(&texts));
    std::map<wchar_t, std::wstring> keys;
    for (const std::wstring& text : texts) {
        const size_t at = text.find(L'&');
        // Skips controls without an ampersand, and those where it is the last character and no
        // letter follows.
        if (at == std::wstring::npos || at + 1 >= text.size()) {
            continue;
        }
        // Lower case, because Windows does not tell &A from &a when Alt is pressed with the
        // letter.
        const wchar_t key = wchar_t(towlower(text[at + 1]));
        EXPECT_EQ(keys.count(key), 0u)
            << "'" << char(key) << "' in " << std::string(text.begin(), text.end());
        // Stored after the check, with its text. On a clash the later control replaces the earlier
        // one, and the count of distinct keys does not grow.
        keys[key] = text;
    }
    // Without a lower bound the test would also pass if no texts had been read.
    EXPECT_GE(keys.size(), 15u);
}

TEST_F(SettingsAppTest, ASecondCopyBringsTheFirstToTheFront) {
    SettingsApp first;
    ASSERT_TRUE(first.Start(copy_.exe));
    // Another window in front first.
    const HWND other = CreateWindowExW(0, L"Static", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                       0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    // Ensures the condition the test needs: if the first window were still in front, the last
    // check would prove nothing.
    ASSERT_EQ(GetForegroundWindow(), other);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION second{};
    std::wstring command = L"\"" + copy_.exe + L"\"";
    ASSERT_TRUE(CreateProcessW(copy_.exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &second));
    // The second copy has to end by itself; nobody closes it.
    EXPECT_EQ(WaitForSingleObject(second.hProcess, 10000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed GetExitCodeProcess is not mistaken for success.
    DWORD code = 1;
    GetExitCodeProcess(second.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(second.hThread);
    CloseHandle(second.hProcess);
    EXPECT_EQ(GetForegroundWindow(), first.Window());
    DestroyWindow(other);
}

// The message a window gives at its start, once it shows: its text, the box closed.
std::wstring StartMessage(const SettingsApp& app) {
    const HWND message = app.WaitForDialog();
    if (!message) {
        // A text rather than an empty result, so that the caller's search for its phrase fails and
        // the reason is printed with it.
        return L"(no message)";
    }
    const std::wstring text = SettingsApp::DialogText(message);
    // The box is modal, so it has to be gone before the caller uses the window's controls.
    PostMessageW(GetDlgItem(message, IDOK), BM_CLICK, 0, 0);
    SettingsApp::WaitGone(message);
    return text;
}

// Used with EXPECT_TRUE, so a failure prints the expression and not a file of 70 KiB.
bool Contains(const std::string& bytes, const std::string& part) {
    return bytes.find(part) != std::string::npos;
}

// A file above the DLL's 64 KiB bound shows the values in force without it and says why; Apply
// of a location added keeps the two locations the window could not show.
TEST_F(SettingsAppTest, AFileOverTheDllsBoundSaysWhyAndApplyKeepsItsLocations) {
    // The comment line of 70 * 1024 = 71680 characters takes the file over the bound of 65536
    // bytes. The two locations stand before it, so they are still at the start of the saved file.
    const std::string original = "[exclude]\r\nlocation1=C:\\One\r\nlocation2=C:\\Two\r\n" +
                                 std::string("; ") + std::string(70 * 1024, 'x') + "\r\n";
    ASSERT_TRUE(WriteBytes(copy_.config, original));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    const std::wstring said = StartMessage(app);
    EXPECT_NE(said.find(L"larger than 64 KiB"), std::wstring::npos) << said;
    app.Type(IDC_EXCLUDE_EDIT, L"C:\\Third");
    app.Click(IDC_EXCLUDE_ADD);
    app.Click(IDC_APPLY);
    const std::string saved = ReadBytes(copy_.config);
    EXPECT_TRUE(Contains(saved, "location1=C:\\One\r\nlocation2=C:\\Two\r\n"));
    // The key is left open: what matters is that the new location is saved and, by the check
    // above, that it does not take the place of the two existing ones.
    EXPECT_TRUE(Contains(saved, "=C:\\Third\r\n"));
    EXPECT_TRUE(Contains(saved, std::string(70 * 1024, 'x'))) << "the rest of the file kept";
}

// Another program adds a location while the window, with a change of its own, is open: Apply
// keeps both.
TEST_F(SettingsAppTest, AnotherProgramsLocationAddedMeanwhileIsKeptByApply) {
    ASSERT_TRUE(WriteBytes(copy_.config, "[exclude]\r\na=C:\\A\r\n"));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    app.Type(IDC_EXCLUDE_EDIT, L"C:\\Mine");
    app.Click(IDC_EXCLUDE_ADD);
    // Written after the window has a change of its own and without activating it, so Apply is the
    // first to meet the new line.
    ASSERT_TRUE(WriteBytes(copy_.config, "[exclude]\r\na=C:\\A\r\nb=C:\\TheirEdit\r\n"));
    app.Click(IDC_APPLY);
    // Apply works on the file as it is at that moment: both lines found there stay, and the
    // window's addition follows them under the key location1.
    EXPECT_EQ(ReadBytes(copy_.config),
              "[exclude]\r\na=C:\\A\r\nb=C:\\TheirEdit\r\nlocation1=C:\\Mine\r\n");
    // After Apply the list also shows the other program's entry, in the order of the file.
    EXPECT_EQ(app.ListItems(IDC_EXCLUDE_LIST),
              (std::vector<std::wstring>{L"C:\\A", L"C:\\TheirEdit", L"C:\\Mine"}));
}

TEST_F(SettingsAppTest, EnterInTheLocationBoxAddsALocationOnce) {
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    // Sets the focus through the dialog's own message, because SetFocus does not reach a window of
    // another process's thread. With TRUE as the last argument, the first one is the handle of the
    // control.
    SendMessageW(app.Window(), WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(app.Control(IDC_EXCLUDE_EDIT)), TRUE);
    app.Type(IDC_EXCLUDE_EDIT, L"C:\\Once");
    // One press adds the location; the other two must neither add it again nor act as OK and close
    // the window.
    for (int press = 0; press < 3; ++press) {
        app.PressKey(VK_RETURN);
        SendMessageW(app.Window(), WM_NULL, 0, 0);  // the keys handled
    }
    Sleep(200);
    SendMessageW(app.Window(), WM_NULL, 0, 0);
    ASSERT_TRUE(IsWindow(app.Window())) << "Enter in the box closed the window";
    EXPECT_EQ(app.ListItems(IDC_EXCLUDE_LIST), (std::vector<std::wstring>{L"C:\\Once"}));
}

TEST_F(SettingsAppTest, ALocationLongerThan2047CharactersIsSavedWhole) {
    // 3 + 3000 = 3003 characters, well above 2047, so a copy cut at that length would show in the
    // file.
    const std::wstring location = L"C:\\" + std::wstring(3000, L'x');
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    app.Type(IDC_EXCLUDE_EDIT, location);
    app.Click(IDC_EXCLUDE_ADD);
    app.Click(IDC_APPLY);
    EXPECT_EQ(ReadBytes(copy_.config),
              "[exclude]\r\nlocation1=" + std::string(location.begin(), location.end()) + "\r\n");
}

TEST_F(SettingsAppTest, AFileOver4MiBIsNamedForWhatItIs) {
    // 5 MiB of filler after the 12 characters "[config]\r\n; ", which makes the file larger than
    // the limit the message names.
    ASSERT_TRUE(WriteBytes(copy_.config, "[config]\r\n; " + std::string(5 * 1024 * 1024, 'x')));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    const std::wstring said = StartMessage(app);
    EXPECT_NE(said.find(L"larger than 4 MiB"), std::wstring::npos) << said;
    EXPECT_EQ(said.find(L"close"), std::wstring::npos) << "no advice to close other programs";
    // Makes a change so that Apply has something to save; the attempt must be refused with the
    // same reason as at the start.
    app.Click(IDC_ENABLED);
    app.PostClick(IDC_APPLY);
    const std::wstring again = StartMessage(app);
    EXPECT_NE(again.find(L"larger than 4 MiB"), std::wstring::npos) << again;
    // The size alone is compared: 5 * 1024 * 1024 for the filler and 12 for the start of the file,
    // 10 for the header line and 2 for "; ".
    EXPECT_EQ(ReadBytes(copy_.config).size(), 5u * 1024 * 1024 + 12) << "the file left as it was";
}

// Copies in two folders have other defaults: the second opens its own window rather than
// bringing up the first.
TEST_F(SettingsAppTest, ASecondCopyFromAnotherFolderOpensItsOwnWindow) {
    SettingsApp first;
    ASSERT_TRUE(first.Start(copy_.exe));
    const AppCopy other = CopyApp(L"ASecondCopyFromAnotherFolder_other");
    // Lies in the second folder alone. An unticked guard therefore shows that a window works with
    // that folder's defaults.
    ASSERT_TRUE(WriteBytes(other.machineConfig, "[config]\r\nguard=false\r\n"));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION second{};
    std::wstring command = L"\"" + other.exe + L"\"";
    ASSERT_TRUE(CreateProcessW(other.exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &second));
    HWND window = nullptr;
    // Up to 200 rounds with a wait of 50 ms each, about 10 seconds. Waiting on the process serves
    // as the pause and also ends the search early if the second copy exits without a window.
    for (int i = 0; i < 200 && !window; ++i) {
        // Both copies use the same window class, so each window found is matched by process id. It
        // must be visible too, as a window may exist before it is shown.
        for (HWND found = FindWindowExW(nullptr, nullptr, L"FrostvaneSettingsWindow", nullptr);
             found; found = FindWindowExW(nullptr, found, L"FrostvaneSettingsWindow", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            window = owner == second.dwProcessId && IsWindowVisible(found) ? found : window;
        }
        if (!window && WaitForSingleObject(second.hProcess, 50) == WAIT_OBJECT_0) {
            break;
        }
    }
    EXPECT_NE(window, nullptr) << "the second copy brought up the first";
    if (window) {
        EXPECT_EQ(SendMessageW(GetDlgItem(window, IDC_GUARD), BM_GETCHECK, 0, 0), BST_UNCHECKED)
            << "its own folder's defaults";
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // A copy that does not close in time is ended by force, so it does not keep running after the
    // test.
    if (WaitForSingleObject(second.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(second.hProcess, 1);
    }
    CloseHandle(second.hThread);
    CloseHandle(second.hProcess);
}

// The user's file over the machine's: each value says whose it is, a change goes to the
// user's file, "Use the defaults" gives the machine's values back.
TEST_F(SettingsAppTest, EachValueSaysWhoseItIsAndUseTheDefaultsRemovesTheUsers) {
    // With the user's file below, this covers three origins: effect is in both files and the
    // user's 3 wins, guard comes from the machine's file, and enabled is in neither, so the
    // built-in default applies.
    const std::string machine =
        "[config]\r\nguard=false\r\neffect=2\r\n[exclude]\r\nsys=C:\\Windows\r\n";
    ASSERT_TRUE(WriteBytes(copy_.machineConfig, machine));
    ASSERT_TRUE(WriteBytes(copy_.config, "; mine\r\n[config]\r\neffect=3\r\n"));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    EXPECT_NE(app.Text(IDC_EFFECT_SOURCE).find(L"yours"), std::wstring::npos);
    EXPECT_NE(app.Text(IDC_GUARD).find(L"this PC's default"), std::wstring::npos)
        << std::string(app.Text(IDC_GUARD).begin(), app.Text(IDC_GUARD).end());
    EXPECT_FALSE(app.Checked(IDC_GUARD));
    EXPECT_NE(app.Text(IDC_ENABLED).find(L"(default)"), std::wstring::npos);
    // The machine's location appears in the user's list with its origin added to the text. Saving
    // below must not copy it into the user's file.
    EXPECT_EQ(app.ListItems(IDC_EXCLUDE_LIST),
              (std::vector<std::wstring>{L"C:\\Windows (this PC's default)"}));
    app.Click(IDC_ENABLED);  // off, the user's own now
    EXPECT_NE(app.Text(IDC_ENABLED).find(L"yours"), std::wstring::npos);
    app.Click(IDC_APPLY);
    // The guard shown from the machine's file is not copied here; the user's file gains the one
    // value that was changed.
    EXPECT_EQ(ReadBytes(copy_.config), "; mine\r\n[config]\r\neffect=3\r\nenabled=false\r\n");
    EXPECT_EQ(ReadBytes(copy_.machineConfig), machine);

    // Works in the window at once but on the file only with Apply. Effect falls back to the
    // machine's value, and enabled to the built-in one, as neither file sets it any more.
    app.Click(IDC_USE_DEFAULTS);
    EXPECT_NE(app.Text(IDC_EFFECT_SOURCE).find(L"this PC's default"), std::wstring::npos);
    EXPECT_TRUE(app.Checked(IDC_ENABLED));
    app.Click(IDC_APPLY);
    // The user's keys are taken out, while the comment and the now empty section header stay.
    EXPECT_EQ(ReadBytes(copy_.config), "; mine\r\n[config]\r\n");
    EXPECT_EQ(ReadBytes(copy_.machineConfig), machine);
}

// A standard user cannot write Program Files: the machine's file and its folder made read-only
// as the installer leaves them now, the window saves the user's own file and touches neither.
TEST_F(SettingsAppTest, AStandardUserSavesWithoutWritingTheMachinesFolder) {
    const std::string machine = "[config]\r\neffect=2\r\n";
    ASSERT_TRUE(WriteBytes(copy_.machineConfig, machine));
    ASSERT_TRUE(SetFileAttributesW(copy_.machineConfig.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(copy_.directory.c_str(), FILE_ATTRIBUTE_READONLY));
    // RemoveDirectoryW removes a folder only if it is empty. With it gone, the save has to create
    // the folder before it can write the file.
    RemoveDirectoryW((copy_.localAppData + L"\\Frostvane").c_str());  // no folder of its own yet
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe));
    app.Slide(IDC_TINT_OPACITY, 77);
    app.Click(IDC_APPLY);
    EXPECT_EQ(app.WaitForDialog(500), nullptr) << "a message instead of a save";
    EXPECT_EQ(ReadBytes(copy_.config), "[blend]\r\na=77\r\n");
    EXPECT_EQ(ReadBytes(copy_.machineConfig), machine);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((copy_.directory + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found)) {
        names.push_back(found.cFileName);
    }
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
    // The order in which files are found is not guaranteed. Sorted by character code, the capital
    // F comes before the small a and c.
    std::sort(names.begin(), names.end());
    // Nothing was added beside the program. The appdata folder belongs to the test copy and holds
    // the user's side of the settings.
    EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"FrostvaneSettings.exe", L"appdata",
                                                L"config.ini"}));
    // The window is closed before the read-only marks are lifted, so it runs with them in place to
    // its end.
    app.Close();
    SetFileAttributesW(copy_.directory.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(copy_.machineConfig.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Started for this PC's defaults (as "Edit this PC's defaults..." starts it, elevated), the
// window edits the machine's file and leaves the user's alone.
TEST_F(SettingsAppTest, ForThisPcsDefaultsTheMachinesFileIsEdited) {
    // The user's guard=false is there to be ignored: a window for the machine's file has to show
    // the guard ticked.
    const std::string user = "[config]\r\nguard=false\r\n";
    ASSERT_TRUE(WriteBytes(copy_.config, user));
    ASSERT_TRUE(WriteBytes(copy_.machineConfig, "[config]\r\neffect=2\r\n"));
    SettingsApp app;
    ASSERT_TRUE(app.Start(copy_.exe, L"/machine"));
    // The control that leads to this mode is hidden, since the window is already in it.
    EXPECT_FALSE(IsWindowVisible(app.Control(IDC_EDIT_MACHINE)));
    EXPECT_NE(app.Text(IDC_EFFECT_SOURCE).find(L"this PC's"), std::wstring::npos);
    EXPECT_TRUE(app.Checked(IDC_GUARD)) << "the user's own value is not this PC's";
    app.Click(IDC_ENABLED);
    app.Click(IDC_APPLY);
    // In this mode Apply adds the changed value to the machine's file, with the same rule as for
    // the user's: one new line, the rest kept.
    EXPECT_EQ(ReadBytes(copy_.machineConfig), "[config]\r\neffect=2\r\nenabled=false\r\n");
    EXPECT_EQ(ReadBytes(copy_.config), user);
    // Closed before the user's window is started from the same folder, where a copy still running
    // could be brought to the front instead.
    app.Close();
    // The user's own window shows the new default under the user's own value.
    SettingsApp own;
    ASSERT_TRUE(own.Start(copy_.exe));
    // Both files count here: the guard is off by the user's file, and enabled is off by the line
    // just saved in the machine's.
    EXPECT_FALSE(own.Checked(IDC_GUARD));
    EXPECT_FALSE(own.Checked(IDC_ENABLED)) << "this PC's new default";
}

// An administrator's policy wins over both files and is shown locked.
TEST_F(SettingsAppTest, APolicyValueWinsAndIsShownLocked) {
    // The policy lies in the machine-wide registry, outside the test's directory, so it applies to
    // programs started by other tests until it is deleted at the end.
    HKEY policy = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Frostvane", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &policy, nullptr),
              ERROR_SUCCESS);
    const DWORD off = 0;
    // The policy says 0 while the user's file below says true; the two differ so that the window
    // shows which one wins.
    RegSetValueExW(policy, L"enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                   sizeof(off));
    RegCloseKey(policy);
    ASSERT_TRUE(WriteBytes(copy_.config, "[config]\r\nenabled=true\r\n"));
    {
        SettingsApp app;
        ASSERT_TRUE(app.Start(copy_.exe));
        EXPECT_FALSE(app.Checked(IDC_ENABLED));
        EXPECT_FALSE(app.Enabled(IDC_ENABLED));
        EXPECT_NE(app.Text(IDC_ENABLED).find(L"set by your administrator"), std::wstring::npos);
        // The lock applies to the single value the policy sets; the guard next to it can still be
        // changed.
        EXPECT_TRUE(app.Enabled(IDC_GUARD));
        // Asks for the user's values to be dropped. The one under a policy is an exception: its
        // line stays and can apply again once the policy is gone.
        app.Click(IDC_USE_DEFAULTS);
        app.Click(IDC_APPLY);
        EXPECT_EQ(ReadBytes(copy_.config), "[config]\r\nenabled=true\r\n")
            << "the user's line under a policy stays";
    }
    // Deletes the key together with its value, after the block above has ended the window.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Frostvane");
}

}  // namespace
