// Safe by default, end to end: the stand-in explorer.exe with Frostvane.dll registered by
// Wine's regsvr32, ended by TerminateProcess as a crash would end it, switched off, on a
// desktop without transparency, with excluded folders, in dark mode; and the log it writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_file.h"
#include "standin_run.h"
#include "view_layout.h"

namespace {

const wchar_t ControlPanel[] = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";
const wchar_t FrostvaneKey[] = L"Software\\Frostvane";
// Read and written under HKEY_CURRENT_USER, so PersonalizeValue has to put back what it changes
// there.
const wchar_t PersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// Must equal the --items 12 of TwoWindows: EmptyItems and ViewLayout work out from it where the
// last row ends. Runs of OneWindow draw 4 items, so this count does not fit their frames.
constexpr int Items = 12;
// A folder and the Control Panel, at once.
const std::wstring TwoWindows = L"--items 12 --paints 3 --open \"C:\\users\\Public\" --open \"" +
                                std::wstring(ControlPanel) + L"\"";
// One folder window, quickly.
const std::wstring OneWindow = L"--items 4 --paints 1 --open \"C:\\users\\Public\"";

// Yields nullopt when the key or the value is absent, and also when the value has another type,
// since the flag admits REG_DWORD alone. A stored 0 is therefore distinct from no value, which the
// guard tests rely on.
std::optional<DWORD> ReadDword(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// The inverse of ReadDword: nullopt deletes the value, so writing back a saved result also
// restores its absence. RegSetKeyValueW creates the key if it is missing.
void WriteDword(HKEY root, const wchar_t* key, const wchar_t* name, std::optional<DWORD> value) {
    if (value) {
        RegSetKeyValueW(root, key, name, REG_DWORD, &*value, sizeof(DWORD));
    } else {
        RegDeleteKeyValueW(root, key, name);
    }
}

// A Personalize value set for one test and put back after it.
class PersonalizeValue {
public:
    // The old value is read in the initializer list, before the body overwrites it. Moving that
    // read after the write would save the test's own value and restore that.
    PersonalizeValue(const wchar_t* name, DWORD value)
        : name_(name), saved_(ReadDword(HKEY_CURRENT_USER, PersonalizeKey, name)) {
        WriteDword(HKEY_CURRENT_USER, PersonalizeKey, name_, value);
    }
    ~PersonalizeValue() { WriteDword(HKEY_CURRENT_USER, PersonalizeKey, name_, saved_); }
    // A copy would restore the saved value a second time, possibly while the other object's test
    // value is still needed.
    PersonalizeValue(const PersonalizeValue&) = delete;
    PersonalizeValue& operator=(const PersonalizeValue&) = delete;

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the callers pass string literals.
    const wchar_t* name_;
    std::optional<DWORD> saved_;
};

std::optional<DWORD> GuardValue(const wchar_t* name) {
    return ReadDword(HKEY_CURRENT_USER, FrostvaneKey, name);
}

const wchar_t StartNotesKey[] = L"Software\\Frostvane\\Starts";

// Whether the run's process left its note that hooks were going in.
bool NoteLeft(const StandinResult& run) {
    // An empty name would ask for the key's default value, so a run that reported no pid counts as
    // having left no note.
    const std::wstring pid = run.Value(L"standin", {}, L"pid");
    return !pid.empty() &&
           RegGetValueW(HKEY_CURRENT_USER, StartNotesKey, pid.c_str(), RRF_RT_REG_QWORD, nullptr,
                        nullptr, nullptr) == ERROR_SUCCESS;
}

// Notes of any process.
DWORD NotesLeft() {
    HKEY key = nullptr;
    // A key that can't be opened, as when no note was ever written, counts as zero notes, the same
    // as a key with no values.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, StartNotesKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return 0;
    }
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return values;
}

// True only if every "entry" line reports a change. The entries > 0 test matters because a run
// that printed none would otherwise pass as 0 == 0. With 14 of 15 entries changed, both this and
// NothingHooked are false, so a partial installation satisfies neither.
bool Hooked(const StandinResult& run) {
    const size_t entries = run.Lines(L"entry ").size();
    return entries > 0 && run.Lines(L"entry ", {L"changed=1"}).size() == entries;
}

// Not the negation of Hooked: it needs at least one entry line and all of them unchanged, so a run
// that died before reporting does not pass as unhooked.
bool NothingHooked(const StandinResult& run) {
    const size_t entries = run.Lines(L"entry ").size();
    return entries > 0 && run.Lines(L"entry ", {L"changed=0"}).size() == entries;
}

// Pixels of `rect` that differ between the two frames, or empty.
std::wstring Differences(const Frame& frame, const Frame& before, RECT rect) {
    int count = 0;
    std::wstring first;
    // The rectangle is a copy, cut down here to what both frames hold. Pixels beyond the smaller
    // frame are not compared and an empty area reports no difference, which is why callers check
    // for empty frames and equal widths first.
    rect.right = std::min<LONG>(rect.right, std::min(frame.width, before.width));
    rect.bottom = std::min<LONG>(rect.bottom, std::min(frame.height, before.height));
    for (int y = std::max<int>(0, rect.top); y < rect.bottom; ++y) {
        for (int x = std::max<int>(0, rect.left); x < rect.right; ++x) {
            // The count rises only for pixels that differ, because && stops before count++
            // otherwise. The first of them finds the count at 0 and is remembered, so three
            // differing pixels starting at (12, 40) give "12,40 (3 pixels)".
            if (frame.At(x, y) != before.At(x, y) && count++ == 0) {
                first = std::to_wstring(x) + L"," + std::to_wstring(y);
            }
        }
    }
    return count ? first + L" (" + std::to_wstring(count) + L" pixels)" : L"";
}

// Counts pixels whose whole value is 0. Only the right and bottom edges are limited to the frame,
// so the rectangle must not start at negative coordinates.
int BlackPixels(const Frame& frame, RECT rect) {
    int count = 0;
    for (int y = rect.top; y < rect.bottom && y < frame.height; ++y) {
        for (int x = rect.left; x < rect.right && x < frame.width; ++x) {
            count += frame.At(x, y) == 0;
        }
    }
    return count;
}

// Below the last item of a view.
RECT EmptyItems(const Frame& view, int items) {
    // Rows count from 0, so the last one is items - 1 and there must be at least one item. The
    // count has to be the one the run was started with, or the area would overlap drawn rows.
    const ViewLayout layout(view.width, view.height, items);
    RECT area = layout.ItemArea();
    area.top = layout.ItemRow(items - 1).bottom;
    return area;
}

// Every test shares one DLL copy and one baseline recorded without the DLL. SetUp registers the
// DLL and clears the guard, the settings file and the log; the test then writes its settings and
// starts runs; TearDown removes what they left. Settings have to be in place before RunStandin.
class Safety : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dll_ = InstallDllCopy(WorkDirectory() + L"\\safety-dll");
        Regsvr32(dll_.path, true);
        baseline_ = RunStandin(L"safety-baseline", TwoWindows);
    }
    static void TearDownTestSuite() { Regsvr32(dll_.path, true); }

    void SetUp() override {
        // Without a sound baseline the comparisons mean nothing, so each test fails here before
        // its body runs.
        ASSERT_EQ(baseline_.exitCode, 0u);
        // Registering clears the crash-loop guard, so every test starts from nothing.
        ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
        ASSERT_EQ(GuardValue(L"UncleanStarts"), std::nullopt);
        // The settings file lies beside the shared DLL copy, so one left by another test would
        // apply to this one too.
        DeleteFileW(Config().c_str());
        // The DLL's log in a directory of this test's own.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name is widened character by character, which is enough for the ASCII
        // identifiers that name tests.
        appData_ = WorkDirectory() + L"\\safety-appdata-" + std::wstring(name.begin(), name.end());
        // CreateDirectoryW makes a single level, so the parent has to come first. An existing
        // directory merely makes the call fail, and that result is ignored.
        CreateDirectoryW(WorkDirectory().c_str(), nullptr);
        CreateDirectoryW(appData_.c_str(), nullptr);
        DeleteFileW(LogPath().c_str());
        // Has to be set before the test calls RunStandin, since LogPath() looks for the log under
        // this directory.
        SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.c_str());
    }
    void TearDown() override {
        Regsvr32(dll_.path, true);
        DeleteFileW(Config().c_str());
        // Guard state lives in the user's registry and would outlast the process, so the count and
        // the notes are removed here, also after a test that failed half way.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, FrostvaneKey, L"StartupPending");
        RegDeleteTreeW(HKEY_CURRENT_USER, StartNotesKey);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, FrostvaneKey, L"UncleanStarts");
    }

    static std::wstring Config() { return dll_.directory + L"\\config.ini"; }
    std::wstring LogPath() const { return appData_ + L"\\Frostvane\\frostvane.log"; }
    // The lines of the DLL's log that the run's process wrote.
    std::vector<std::wstring> DllLog(const StandinResult& run) const {
        // Several runs of one test write to the same log, so lines are picked by process id. The
        // spaces on both sides keep pid 12 from matching pid 123.
        const std::wstring pid = L" pid=" + run.Value(L"standin", {}, L"pid") + L" ";
        std::vector<std::wstring> lines;
        for (const std::wstring& line : ReadTextLines(LogPath())) {
            if (line.find(pid) != std::wstring::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    size_t DllLogLinesWith(const StandinResult& run, const std::wstring& part) const {
        size_t count = 0;
        for (const std::wstring& line : DllLog(run)) {
            // Adds one per matching line, however often the text occurs in it.
            count += line.find(part) != std::wstring::npos;
        }
        return count;
    }
    // A run whose process ends by TerminateProcess `afterMs` after its window opened.
    StandinResult Crash(const std::wstring& name, int afterMs = 0) const {
        // The terminated process ends with exit code 77, which the tests check to tell this end
        // from a clean one.
        return RunStandin(name, OneWindow + L" --terminate-after " + std::to_wstring(afterMs));
    }
    // The folder window and the Control Panel are both as Explorer paints them.
    void ExpectUntouched(const StandinResult& run) const {
        // Meant for runs of TwoWindows only: windows 0 and 1 are compared pixel by pixel with the
        // baseline, which was made with the same arguments. No window is named here, so a backdrop
        // on either one fails.
        EXPECT_TRUE(run.Lines(L"backdrop").empty());
        for (int window : {0, 1}) {
            for (const wchar_t* pane : {L"view", L"tree"}) {
                SCOPED_TRACE(testing::Message() << "window " << window << " "
                                                << testing::PrintToString(std::wstring(pane)));
                const Frame frame = run.LoadFrame(window, pane);
                const Frame before = baseline_.LoadFrame(window, pane);
                ASSERT_FALSE(frame.Empty());
                ASSERT_EQ(frame.width, before.width);
                EXPECT_EQ(Differences(frame, before, {0, 0, frame.width, frame.height}), L"");
            }
        }
        EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"search-layered"), L"0");
    }

    // In a process with hooks, windows left alone keep Explorer's backgrounds, fills, theme
    // parts and colours and get no backdrop; their text still goes through the composited
    // path, which an opaque window shows as before (DWM ignores the alpha of a window
    // without an extended frame).
    void ExpectBackgroundsUntouched(const StandinResult& run) const {
        EXPECT_TRUE(run.Lines(L"backdrop").empty());
        for (int window : {0, 1}) {
            SCOPED_TRACE(window);
            const std::wstring name = L"window=" + std::to_wstring(window);
            const Frame view = run.LoadFrame(window, L"view");
            const Frame before = baseline_.LoadFrame(window, L"view");
            ASSERT_FALSE(view.Empty());
            ASSERT_EQ(view.width, before.width);
            const ViewLayout layout(view.width, view.height, Items);
            // Three areas away from the item text, which may differ here: below the last item, the
            // command bar between its label and the search box, and the rebar.
            const RECT regions[] = {
                EmptyItems(view, Items),
                {layout.labelWidth, 2, layout.width - layout.searchWidth, layout.commandHeight - 2},
                layout.Rebar(),
            };
            for (const RECT& region : regions) {
                EXPECT_EQ(Differences(view, before, region), L"");
                // Checked apart from the comparison, because an area that was black in the
                // baseline as well would show no difference.
                EXPECT_EQ(BlackPixels(view, region), 0);
            }
            const Frame tree = run.LoadFrame(window, L"tree");
            const Frame treeBefore = baseline_.LoadFrame(window, L"tree");
            // Only the part of the tree from y=150 down is compared; what lies above may differ.
            EXPECT_EQ(Differences(tree, treeBefore, {0, 150, tree.width, tree.height}), L"");
            EXPECT_EQ(run.Value(L"state", {name}, L"tree-bkcolor"),
                      baseline_.Value(L"state", {name}, L"tree-bkcolor"));
            EXPECT_EQ(run.Value(L"state", {name}, L"items-colour"),
                      baseline_.Value(L"state", {name}, L"items-colour"));
            EXPECT_EQ(run.Value(L"state", {name}, L"search-layered"), L"0");
        }
    }

    static InstalledDll dll_;
    static StandinResult baseline_;
    std::wstring appData_;
};

InstalledDll Safety::dll_;
StandinResult Safety::baseline_;

// A crash is counted by the start after it, not by the crashed process, so the stored count runs
// one behind the number of crashes until the next start.
TEST_F(Safety, ThreeCrashesInARowHoldTheHooksBackUntilRegisteredAgainOrSetOff) {
    const BuildNumberOverride build(22621);
    for (DWORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const StandinResult run = Crash(L"safety-crash" + std::to_wstring(i));
        EXPECT_EQ(run.exitCode, 77u);
        EXPECT_TRUE(Hooked(run));
        EXPECT_TRUE(NoteLeft(run));
        // The first run finds no note and stores 0, the second counts the first crash and stores
        // 1, the third stores 2. The third crash is still only a note when the loop ends.
        EXPECT_EQ(GuardValue(L"UncleanStarts"), i);
    }
    // The fourth start installs nothing, and says why.
    StandinResult run = RunStandin(L"safety-held", TwoWindows);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(NothingHooked(run));
    ExpectUntouched(run);
    EXPECT_EQ(DllLogLinesWith(run, L"guard holds hooks back: 3 unclean ends"), 1u);
    // The held start has counted the third crash. Its own clean end does not reset the count,
    // because it ran without hooks; otherwise every second start would try the hooks again.
    EXPECT_EQ(GuardValue(L"UncleanStarts"), 3u);
    // A start that is held back leaves no note, so it can't add to the count itself.
    EXPECT_FALSE(NoteLeft(run));
    // And so does the next, which ends cleanly in turn.
    run = RunStandin(L"safety-held-again", OneWindow);
    EXPECT_TRUE(NothingHooked(run));

    // guard=false lets it start again.
    ASSERT_TRUE(WriteTextFile(Config(), "[config]\r\nguard=false\r\n"));
    // The count is still 3 at this point, so only the setting can have let the hooks in.
    run = RunStandin(L"safety-guard-off", OneWindow);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(Hooked(run));
    EXPECT_EQ(DllLogLinesWith(run, L"guard off by setting"), 1u);
    EXPECT_EQ(GuardValue(L"UncleanStarts"), std::nullopt);  // its clean end cleared it
    DeleteFileW(Config().c_str());

    // Three more crashes hold it back again; registering clears that.
    for (int i = 0; i < 3; ++i) {
        // The count was cleared just before, so these three leave it at 2 with one note pending,
        // and the next start reaches 3 and is held.
        Crash(L"safety-crash-more" + std::to_wstring(i));
    }
    EXPECT_TRUE(NothingHooked(RunStandin(L"safety-held-more", OneWindow)));
    ASSERT_EQ(Regsvr32(dll_.path, false), 0u);
    EXPECT_EQ(GuardValue(L"UncleanStarts"), std::nullopt);
    run = RunStandin(L"safety-registered", OneWindow);
    EXPECT_TRUE(Hooked(run));
    EXPECT_EQ(DllLogLinesWith(run, L"guard allows hooks: unclean ends in a row=0"), 1u);
}

TEST_F(Safety, ACleanEndClearsTheNote) {
    const BuildNumberOverride build(22621);
    Crash(L"safety-clean-crash0");
    Crash(L"safety-clean-crash1");
    // Two crashes, of which only the first has been counted. The clean run below counts the
    // second, reaches 2, and is still allowed its hooks because holding back begins at 3.
    ASSERT_EQ(GuardValue(L"UncleanStarts"), 1u);
    const StandinResult run = RunStandin(L"safety-clean", OneWindow);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(Hooked(run));
    EXPECT_FALSE(NoteLeft(run));
    EXPECT_EQ(NotesLeft(), 0u);  // the crashes' notes were counted and taken
    EXPECT_EQ(GuardValue(L"UncleanStarts"), std::nullopt);
}

// With "launch folder windows in a separate process" several Explorers start within the
// guard's delay; each still running when the next starts is no unclean end, so none of five
// healthy ones started 1.2 s apart is held back.
TEST_F(Safety, ExplorersSideBySideAreNoUncleanEnds) {
    const BuildNumberOverride build(22621);
    constexpr int Processes = 5;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<StandinResult> runs(Processes);
    std::vector<std::thread> starts;
    for (int i = 0; i < Processes; ++i) {
        starts.emplace_back([&runs, i] {
            // Starts fall at 0, 1.2, 2.4, 3.6 and 4.8 s. The hold of 7000 outlasts the last of
            // them, so all five processes overlap.
            Sleep(DWORD(1200 * i));
            runs[i] = RunStandin(L"safety-side-by-side" + std::to_wstring(i),
                                 OneWindow + L" --hold 7000");
        });
    }
    // The results may be read only after every thread has finished writing its element.
    for (std::thread& start : starts) {
        start.join();
    }
    for (int i = 0; i < Processes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].exitCode, 0u);
        EXPECT_TRUE(Hooked(runs[i]));
        // The later processes start while notes of the earlier ones are still there, so a count of
        // 0 shows that notes of running processes are not taken for crashes.
        EXPECT_EQ(DllLogLinesWith(runs[i], L"guard allows hooks: unclean ends in a row=0"), 1u);
    }
    EXPECT_EQ(GuardValue(L"UncleanStarts"), std::nullopt);  // each clean end cleared it
    EXPECT_EQ(NotesLeft(), 0u);
    // Their notes went with their clean ends: the next start counts nothing.
    const StandinResult next = RunStandin(L"safety-side-by-side-next", OneWindow);
    EXPECT_TRUE(Hooked(next));
    EXPECT_EQ(DllLogLinesWith(next, L"guard allows hooks: unclean ends in a row=0"), 1u);
}

TEST_F(Safety, ThirtySecondsWithHooksClearTheNote) {
    const BuildNumberOverride build(22621);
    Crash(L"safety-timer-crash0");
    Crash(L"safety-timer-crash1");
    // The second crash is still an uncounted note, so the long run has both a stored count and a
    // note of its own to clear.
    ASSERT_EQ(GuardValue(L"UncleanStarts"), 1u);
    // Ended as by a crash, but only after 36 s with its hooks: that process was sound.
    const StandinResult run = Crash(L"safety-timer", 36000);
    // Exit code 77 shows the process was terminated, so the clearing checked below can't come from
    // a clean end.
    EXPECT_EQ(run.exitCode, 77u);
    EXPECT_TRUE(Hooked(run));
    EXPECT_FALSE(NoteLeft(run));
    EXPECT_EQ(GuardValue(L"UncleanStarts"), std::nullopt);
    EXPECT_EQ(DllLogLinesWith(run, L"guard cleared after 30 s with hooks"), 1u);
}

TEST_F(Safety, SwitchedOffAtTheFirstWindowNothingIsHooked) {
    const BuildNumberOverride build(22621);
    ASSERT_TRUE(WriteTextFile(Config(), "[config]\r\nenabled=false\r\n"));
    const StandinResult run = RunStandin(L"safety-off", TwoWindows);
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(NothingHooked(run));
    ExpectUntouched(run);
    EXPECT_EQ(DllLogLinesWith(run, L"enabled=false, nothing hooked"), 1u);
    // Looks at the notes of any process, not just this run's.
    EXPECT_EQ(NotesLeft(), 0u) << "no note without hooks";
}

// Before Windows 10 Explorer is left as it paints itself, from the first creation on.
TEST_F(Safety, BelowWindows10NothingIsHooked) {
    const struct {
        int build;
        bool hooked;
    } cases[] = {{7601, false}, {10239, false}, {10240, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        const BuildNumberOverride build(c.build);
        const std::wstring name = L"safety-build" + std::to_wstring(c.build);
        // The unhooked cases need both windows because ExpectUntouched compares them with the
        // baseline; the hooked case looks only for a backdrop.
        const StandinResult run = RunStandin(name, c.hooked ? OneWindow : TwoWindows);
        ASSERT_EQ(run.exitCode, 0u);
        const std::wstring why =
            L"Windows build " + std::to_wstring(c.build) + L" is older than Windows 10";
        EXPECT_EQ(DllLogLinesWith(run, why), c.hooked ? 0u : 1u);
        if (c.hooked) {
            EXPECT_TRUE(Hooked(run));
            EXPECT_FALSE(run.Lines(L"backdrop window=0").empty());
        } else {
            EXPECT_TRUE(NothingHooked(run));
            ExpectUntouched(run);
            // No settings line at all, so the build check ends the start before the settings are
            // logged.
            EXPECT_EQ(DllLogLinesWith(run, L"settings file="), 0u);
            EXPECT_EQ(GuardValue(L"StartupPending"), std::nullopt) << "no note without hooks";
        }
    }
}

TEST_F(Safety, SwitchedOffLaterTheWindowsOpenedThenAreLeftAlone) {
    const BuildNumberOverride build(22621);
    const std::wstring off = WorkDirectory() + L"\\safety-off.ini";
    const std::wstring bad = WorkDirectory() + L"\\safety-bad.ini";
    ASSERT_TRUE(WriteTextFile(off, "[config]\r\nenabled=false\r\n"));
    ASSERT_TRUE(WriteTextFile(bad, "[config]\r\nenabled=maybe\r\n"));
    // The process starts with no settings file, so its hooks go in. The windows open one after
    // another, and window 1 gets the file that switches off while window 2 gets the unreadable
    // value.
    const StandinResult run =
        RunStandin(L"safety-off-later",
                   L"--sequential --items 12 --paints 3 --open a --open b --open c "
                   L"--config \"1=" +
                       off + L"\" --config \"2=" + bad + L"\"");
    ASSERT_EQ(run.exitCode, 0u);
    // The hooks stay in for the whole run; switching off later affects only how a new window is
    // treated.
    EXPECT_TRUE(Hooked(run));
    for (int window : {0, 1, 2}) {
        SCOPED_TRACE(window);
        const bool restyled = window != 1;  // an enabled that is neither true nor false is on
        const std::wstring name = L"window=" + std::to_wstring(window);
        EXPECT_EQ(run.Lines(L"backdrop " + name).empty(), !restyled);
        const Frame view = run.LoadFrame(window, L"view");
        ASSERT_FALSE(view.Empty());
        const RECT empty = EmptyItems(view, Items);
        const int area = (empty.right - empty.left) * (empty.bottom - empty.top);
        // A restyled window must have every pixel of the empty area at 0, and the one left alone
        // none, so a partly cleared background fails either way.
        EXPECT_EQ(BlackPixels(view, empty), restyled ? area : 0);
        EXPECT_EQ(run.Value(L"state", {name}, L"search-layered"), restyled ? L"1" : L"0");
    }
}

TEST_F(Safety, TransparencyOffLeavesWindowsAsExplorerPaintsThem) {
    const BuildNumberOverride build(22621);
    // Must be a named object: it keeps the value in place during the run and restores it when the
    // test ends, also after a failed assertion.
    const PersonalizeValue transparency(L"EnableTransparency", 0);
    const StandinResult run = RunStandin(L"safety-opaque", TwoWindows);
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(Hooked(run)) << "the hooks are in; the windows opened now are left alone";
    ExpectBackgroundsUntouched(run);
    EXPECT_EQ(DllLogLinesWith(run, L"transparency=0"), 1u);
}

TEST_F(Safety, AnExcludedFolderKeepsItsColoursAndItsBackdrop) {
    const BuildNumberOverride build(22621);
    ASSERT_TRUE(WriteTextFile(Config(), "[exclude]\r\npublic=C:\\users\\Public\r\n"));
    const StandinResult run = RunStandin(L"safety-exclude", TwoWindows);
    ASSERT_EQ(run.exitCode, 0u);
    // Window 0 shows the excluded folder and still has to get its backdrop; the checks after this
    // one cover what exclusion does keep, its background and colours.
    EXPECT_FALSE(run.Lines(L"backdrop window=0", {L"attribute=38 value=0x00000003"}).empty());
    const Frame view = run.LoadFrame(0, L"view");
    const Frame before = baseline_.LoadFrame(0, L"view");
    ASSERT_EQ(view.width, before.width);
    const RECT empty = EmptyItems(view, Items);
    EXPECT_EQ(Differences(view, before, empty), L"");
    EXPECT_EQ(BlackPixels(view, empty), 0);
    EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"items-colour"), L"0xffffff");
    EXPECT_EQ(run.Value(L"state", {L"window=0"}, L"search-layered"), L"0");
}

TEST_F(Safety, TheTintFollowsTheAppMode) {
    const BuildNumberOverride build(22621);
    ASSERT_TRUE(WriteTextFile(
        Config(), "[config]\r\neffect=1\r\n[blend.dark]\r\nr=10\r\ng=20\r\nb=30\r\na=128\r\n"));
    for (DWORD light : {0u, 1u}) {
        SCOPED_TRACE(light);
        // Lives for one pass of the loop, so the original value is back before the next pass saves
        // and changes it.
        const PersonalizeValue mode(L"AppsUseLightTheme", light);
        const StandinResult run = RunStandin(L"safety-mode" + std::to_wstring(light), OneWindow);
        ASSERT_EQ(run.exitCode, 0u);
        // The colour packs alpha, blue, green and red from the high byte down: 128, 30, 20, 10
        // become 80, 1e, 14, 0a. It must appear only when light is 0, as the blend is given for
        // dark mode alone.
        EXPECT_EQ(
            run.Lines(L"backdrop window=0", {L"accent state=4 flags=3 color=0x801e140a"}).empty(),
            light == 1);
        // The reverse case: with light 1 the dark blend does not apply and this attribute is set
        // in place of the accent.
        EXPECT_EQ(run.Lines(L"backdrop window=0", {L"attribute=38 value=0x00000003"}).empty(),
                  light == 0);
    }
}

TEST_F(Safety, MicaAltOnEachBuild) {
    ASSERT_TRUE(WriteTextFile(Config(), "[config]\r\neffect=3\r\n"));
    // One setting, three outcomes by build: from newest to oldest the request falls back to
    // another attribute and then to an accent. Each case names the line that must appear.
    const struct {
        int build;
        const wchar_t* line;
    } cases[] = {
        {22621, L"attribute=38 value=0x00000004"},
        {22500, L"attribute=1029 value=0x00000001"},  // Mica
        {22000, L"accent state=4 flags=0 color=0x00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        // Made anew for each case and gone at the end of the pass, so no build number carries over
        // into the next one.
        const BuildNumberOverride build(c.build);
        const StandinResult run =
            RunStandin(L"safety-mica-alt" + std::to_wstring(c.build), OneWindow);
        ASSERT_EQ(run.exitCode, 0u);
        EXPECT_FALSE(run.Lines(L"backdrop window=0", {c.line}).empty());
        // Checks the other side too: on 22500 and 22000 the newest form must not be asked for in
        // addition to the fallback.
        EXPECT_EQ(run.Lines(L"backdrop window=0", {L"attribute=38 value=0x00000004"}).empty(),
                  c.build < 22621);
    }
}

TEST_F(Safety, TheLogTellsTheStartUp) {
    const BuildNumberOverride build(22621);
    ASSERT_TRUE(WriteTextFile(Config(), "[config]\r\neffect=2\r\n"));
    const StandinResult run = RunStandin(L"safety-log", TwoWindows);
    ASSERT_EQ(run.exitCode, 0u);
    // Each part must occur on exactly one line of this process. The space after effect=2 keeps a
    // longer number such as 20 from matching.
    const std::wstring expected[] = {
        L"start-up: Frostvane 1.0.0, Windows build 22621",
        L"guard allows hooks: unclean ends in a row=0",
        L"start-up: MH_Initialize=0",
        L"start-up: 15 of 15 hooks created, MH_EnableHook=0",
        L"settings file=read effect=2 ",
    };
    for (const std::wstring& part : expected) {
        EXPECT_EQ(DllLogLinesWith(run, part), 1u) << testing::PrintToString(part);
    }
    EXPECT_EQ(DllLogLinesWith(run, L"refused"), 0u);
    // The log is written at start-up and at readings, not while windows paint (the route
    // census, at frames' activations and ends, is counted by its own test).
    EXPECT_LE(DllLog(run).size() - DllLogLinesWith(run, L"routes class="), 8u);
}

TEST_F(Safety, AnUnwritableLogDirectoryCostsOnlyTheLog) {
    const BuildNumberOverride build(22621);
    // A file where the log's directory would be.
    ASSERT_TRUE(WriteTextFile(appData_ + L"\\Frostvane", "in the way"));
    // The DLL can't create its log directory where a file of that name stands, yet hooks, backdrop
    // and background must come out as in a normal run.
    const StandinResult run = RunStandin(L"safety-no-log", TwoWindows);
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(Hooked(run));
    EXPECT_FALSE(run.Lines(L"backdrop window=0", {L"attribute=38 value=0x00000003"}).empty());
    const Frame view = run.LoadFrame(0, L"view");
    const RECT empty = EmptyItems(view, Items);
    EXPECT_EQ(BlackPixels(view, empty), (empty.right - empty.left) * (empty.bottom - empty.top));
    // Passes only if the plain file is still there. If it were gone, GetFileAttributesW would
    // return INVALID_FILE_ATTRIBUTES, which has all bits set, the directory bit among them, and
    // the check would fail.
    EXPECT_EQ(GetFileAttributesW((appData_ + L"\\Frostvane").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              0u);
    DeleteFileW((appData_ + L"\\Frostvane").c_str());
}

}  // namespace
