// The floor of src/ on real handles and DCs: what the ownership types close and what the
// guards put back, ASCII-only case folding, and the per-thread set's scopes and capacity.
#include "platform/scoped.h"
#include "platform/text.h"
#include "platform/thread_set.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

using namespace Frostvane;

namespace {

// Checks the ownership types, scope guards, ASCII comparison and thread set against live Windows
// objects. The handle tests keep the raw value beside its owner and ask the system through IsOpen
// whether it is still valid after a move, replacement, release or reset. That answer holds only
// while no new handle has been given the same value, so events are created before the close being
// tested. The DC tests read state before, inside and after a guard's scope, and the last tests
// nest scopes and fill the set to its limit.
bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// An unnamed event, so each call makes a separate object whose handle nothing else refers to.
HANDLE NewEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(Unique, ClosesItsHandleOnceWhereverOwnershipEnds) {
    HANDLE raw = NewEvent();
    ASSERT_NE(raw, nullptr);
    {
        UniqueHandle first{raw};
        EXPECT_TRUE(first);
        UniqueHandle second{std::move(first)};
        EXPECT_FALSE(first);  // NOLINT: the moved-from object owns nothing
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    HANDLE kept = NewEvent();
    HANDLE replaced = NewEvent();
    {
        UniqueHandle owner{replaced};
        // The temporary gives up `kept` by the move, so its own destruction at the end of this
        // statement must leave that event open.
        owner = UniqueHandle{kept};
        EXPECT_FALSE(IsOpen(replaced));  // closed when another handle took its place
        EXPECT_TRUE(IsOpen(kept));
        EXPECT_EQ(owner.release(), kept);
    }
    EXPECT_TRUE(IsOpen(kept));  // released, so not closed
    CloseHandle(kept);
}

TEST(Unique, PutClosesTheOldHandleAndTakesTheNewOne) {
    HANDLE old = NewEvent();
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
    UniqueHandle handle{old};
    *handle.put() = NewEvent();
    // The right side of an assignment is evaluated first (C++17), so the new event existed before
    // put() closed the old one and cannot have taken over its value.
    EXPECT_FALSE(IsOpen(old));
    EXPECT_TRUE(IsOpen(handle.get()));
}

TEST(Unique, TheInvalidValueOfEachTypeIsNeverOwned) {
    // CreateFileW and FindFirstFileW report failure with INVALID_HANDLE_VALUE, CreateEventW with
    // null, so what counts as empty depends on the type.
    EXPECT_FALSE(UniqueFile{INVALID_HANDLE_VALUE});
    EXPECT_FALSE(UniqueFind{INVALID_HANDLE_VALUE});
    EXPECT_FALSE(UniqueHandle{nullptr});
    EXPECT_FALSE(UniqueTheme{nullptr});
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    UniqueFile file{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    EXPECT_TRUE(file);
    HANDLE raw = file.get();
    file.reset();
    EXPECT_FALSE(IsOpen(raw));
}

// Each test gets a new fixture object and DC, so nothing selected or saved in one test reaches the
// next.
class MemoryDC : public ::testing::Test {
protected:
    void SetUp() override {
        dc_ = CreateCompatibleDC(nullptr);
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override { DeleteDC(dc_); }
    HDC dc_ = nullptr;
};

TEST_F(MemoryDC, SelectedObjectSelectsBackWhatItReplaced) {
    const HGDIOBJ before = GetCurrentObject(dc_, OBJ_BRUSH);
    const HGDIOBJ black = GetStockObject(BLACK_BRUSH);
    // Were the two brushes the same, the checks below would pass without anything being selected.
    ASSERT_NE(before, black);
    {
        const SelectedObject selected(dc_, black);
        EXPECT_EQ(selected.previous(), before);
        EXPECT_EQ(GetCurrentObject(dc_, OBJ_BRUSH), black);
    }
    EXPECT_EQ(GetCurrentObject(dc_, OBJ_BRUSH), before);
}

TEST_F(MemoryDC, SavedDCRestoresTheStateOfItsStart) {
    SetTextColor(dc_, RGB(1, 2, 3));
    const int outer = SaveDC(dc_);  // the caller's own saved state
    ASSERT_NE(outer, 0);
    // The colours go 1,2,3 (saved as `outer`), 4,5,6 (saved by the guard), then 7,8,9. The guard
    // may undo only its own level: `outer` must still be valid for the RestoreDC at the end.
    SetTextColor(dc_, RGB(4, 5, 6));
    {
        const SavedDC saved(dc_);
        SetTextColor(dc_, RGB(7, 8, 9));
        IntersectClipRect(dc_, 0, 0, 1, 1);
    }
    EXPECT_EQ(GetTextColor(dc_), RGB(4, 5, 6));  // back to the scope's start, not further
    RestoreDC(dc_, outer);
    EXPECT_EQ(GetTextColor(dc_), RGB(1, 2, 3));
}

TEST(KeepLastError, PutsBackTheErrorOfItsStart) {
    SetLastError(ERROR_ACCESS_DENIED);
    {
        const KeepLastError kept;
        SetLastError(ERROR_FILE_NOT_FOUND);
        CloseHandle(nullptr);  // fails, and sets an error of its own
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(AsciiCaseFolding, FoldsOnlyTheAsciiLetters) {
    struct Case {
        const wchar_t* text;
        const wchar_t* other;
        bool equal;
    };
    // "[" and "{" (0x5B, 0x7B), "@" and "`" (0x40, 0x60) and the two accented letters each differ
    // by 0x20, just as "A" and "a" do, so folding by that bit alone would wrongly match them.
    const Case cases[] = {
        {L"edit", L"EDIT", true},
        {L"Edit", L"eDiT", true},
        {L"edit", L"edi", false},
        {L"edit", L"edits", false},
        {L"", L"", true},
        {L"[", L"{", false},
        {L"\u00C9dit", L"\u00E9dit", false},  // only A to Z fold
        {L"@", L"`", false},                  // the characters around A-Z do not
    };
    for (const Case& test : cases) {
        EXPECT_EQ(EqualsIgnoringAsciiCase(test.text, test.other), test.equal)
            << static_cast<const void*>(test.text);
    }
    EXPECT_TRUE(EndsWithIgnoringAsciiCase(L"C:\\Windows\\EXPLORER.EXE", L"explorer.exe"));
    // The text has 11 characters and the suffix 12, so the comparison must not start before the
    // text.
    EXPECT_FALSE(EndsWithIgnoringAsciiCase(L"xplorer.exe", L"explorer.exe"));
}

TEST(ThreadSet, AScopeEndsOnlyTheMembershipItBegan) {
    ThreadSet set;
    const DWORD self = GetCurrentThreadId();
    {
        ThreadSet::Scope outer(set, self);
        EXPECT_TRUE(outer.entered());
        {
            ThreadSet::Scope inner(set, self);
            EXPECT_TRUE(inner.entered());
        }
        EXPECT_TRUE(set.Contains(self)) << "the inner scope ended the outer one's membership";
    }
    EXPECT_FALSE(set.Contains(self));
}

TEST(ThreadSet, AFullSetEntersNoScopeAndTakesNoMember) {
    ThreadSet set;
    // Stand-ins for other threads inside the set: odd ids, which Windows never gives a thread.
    std::vector<DWORD> others;
    // Inserts 1, 3, 5 up to 255, which makes 128 members and leaves no room for the current
    // thread.
    for (DWORD id = 1; others.size() < 128; id += 2) {
        ASSERT_EQ(set.Insert(id), ThreadSet::Insertion::Inserted);
        others.push_back(id);
    }
    const DWORD self = GetCurrentThreadId();
    {
        ThreadSet::Scope scope(set, self);
        EXPECT_FALSE(scope.entered());
        EXPECT_FALSE(set.Contains(self));
    }
    set.Erase(others.back());
    {
        ThreadSet::Scope scope(set, self);
        EXPECT_TRUE(scope.entered());
        EXPECT_TRUE(set.Contains(self));
        bool seenElsewhere = true;
        // The new thread has an id of its own, which is not in the set. Joining at once keeps the
        // captured references alive and makes the result readable on the next line.
        std::thread([&] { seenElsewhere = set.Contains(GetCurrentThreadId()); }).join();
        EXPECT_FALSE(seenElsewhere);
    }
    EXPECT_FALSE(set.Contains(self));
}

}  // namespace
