// The thread window registry: records keyed by thread, and the per-thread shortcut kept
// coherent with the maps.
#include <gtest/gtest.h>

#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "paint/theme_text.h"
#include "tracking/thread_registry.h"

using namespace Frostvane;

namespace {

DWORD Self() {
    return GetCurrentThreadId();
}

// The tests share one thread and therefore one key in each map, so whatever a test leaves behind
// would be found by the next. Erasing before and after also means that erasing an absent entry has
// to be harmless.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }
    static void Forget() {
        FolderWindowMap.Erase(Self());
        RibbonPaintMap.Erase(Self());
        ThemeTextActiveSet.Erase(Self());
    }
};

// The calling thread's record with one folder view, made when there is none.
FolderView* OwnView() {
    // Later calls give the same view until the record is erased, so a test can set a location
    // through one call and read it through another.
    FolderWindowRecord* record = FolderWindowMap.FindOrCreate(Self());
    if (record->views.empty()) {
        record->Add();
    }
    return &record->views.front();
}

// Runs `body` on a new thread and waits for it.
template <typename Body>
void OnAnotherThread(Body body) {
    // After the join the locals that the body captured by reference can be read without a lock,
    // and the thread has ended, which matters to the tests that look for its record afterwards.
    std::thread(body).join();
}

TEST_F(RegistryTest, ANewRecordHasTheInitialValues) {
    EXPECT_EQ(FolderWindowMap.Find(Self()), nullptr);
    FolderWindowRecord* thread = FolderWindowMap.FindOrCreate(Self());
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->views.empty());
    EXPECT_EQ(thread->painting, nullptr);
    FolderView* record = thread->Add();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Tab(), nullptr);
    EXPECT_EQ(record->View(), nullptr);
    EXPECT_EQ(record->Frame(), nullptr);
    EXPECT_EQ(record->Tree(), nullptr);
    EXPECT_EQ(record->PaintDc(), nullptr);
    EXPECT_FALSE(record->PaintingTree());
    // The one flag that starts out true: a new view has its refresh still to come.
    EXPECT_TRUE(record->RefreshPending());
    EXPECT_TRUE(record->Location().empty());
    EXPECT_EQ(FolderWindowMap.Find(Self()), thread);
    EXPECT_EQ(FolderWindowMap.FindOrCreate(Self()), thread);

    // A marker for the erase: a new record might lie at the old address, so the empty location and
    // the pending refresh are what prove it new. The old pointer must not be used between the
    // erase and OwnView().
    record->SetLocation(L"before the erase");
    FolderWindowMap.Erase(Self());
    EXPECT_EQ(FolderWindowMap.Find(Self()), nullptr);
    record = OwnView();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->RefreshPending()) << "a record made after an erase is new";
    EXPECT_TRUE(record->Location().empty());

    RibbonPaintRecord* ribbon = RibbonPaintMap.FindOrCreate(Self());
    ASSERT_NE(ribbon, nullptr);
    EXPECT_EQ(ribbon->ribbonWindow, nullptr);
    EXPECT_EQ(ribbon->ribbonDc, nullptr);
}

TEST_F(RegistryTest, IsExcludedThreadOnlyForNoRecordOrTheControlPanel) {
    EXPECT_TRUE(IsExcludedThread()) << "a thread without a record";
    // The Control Panel's id counts wherever it stands in the location, so a page below it and the
    // "shell:" form are excluded too. It must match exactly, though: lower-case digits or a
    // missing closing brace leave the thread included, as does an empty location.
    const struct {
        const wchar_t* location;
        bool excluded;
    } cases[] = {
        {L"", false},
        {L"C:\\Users\\Public", false},
        {L"::{26EE0668-A00A-44D7-9371-BEB064C98683}", true},
        {L"::{26EE0668-A00A-44D7-9371-BEB064C98683}\\0\\::{7B81BE6A-CE2B-4676-A29E-EB907A5126C5}",
         true},
        {L"shell:::{26EE0668-A00A-44D7-9371-BEB064C98683}", true},
        {L"::{26ee0668-a00a-44d7-9371-beb064c98683}", false},
        {L"::{26EE0668-A00A-44D7-9371-BEB064C98683", false},
    };
    for (const auto& c : cases) {
        // Names the case by its length. 40 characters fits both the upper-case and the lower-case
        // id, which the expected value tells apart.
        SCOPED_TRACE(testing::Message() << std::wstring(c.location).size() << " characters");
        OwnView()->SetLocation(c.location);
        EXPECT_EQ(IsExcludedThread(), c.excluded);
    }
}

TEST_F(RegistryTest, EachThreadFindsOnlyItsOwnRecord) {
    FolderWindowRecord* mine = FolderWindowMap.FindOrCreate(Self());
    OwnView()->SetLocation(L"main");
    DWORD otherId = 0;
    // Starts as a wrong answer, so the null expected below can only come from the other thread's
    // lookup.
    FolderWindowRecord* seenByOther = mine;
    FolderWindowRecord* othersOwn = nullptr;
    FolderWindowRecord* othersAtItsEnd = nullptr;
    OnAnotherThread([&] {
        otherId = Self();
        seenByOther = FolderWindowMap.Find(Self());
        othersOwn = FolderWindowMap.FindOrCreate(Self());
        othersOwn->Add()->SetLocation(L"other");
        othersAtItsEnd = FolderWindowMap.Find(Self());
    });
    EXPECT_EQ(seenByOther, nullptr);
    ASSERT_NE(othersOwn, nullptr);
    // Compared as an address only: the other thread has ended and its record with it, so the
    // pointer must not be followed.
    EXPECT_NE(othersOwn, mine);
    EXPECT_EQ(othersAtItsEnd, othersOwn);
    EXPECT_EQ(FolderWindowMap.Find(Self()), mine);
    EXPECT_EQ(OwnView()->Location(), L"main");
    // A record never outlives its thread.
    EXPECT_EQ(FolderWindowMap.Find(otherId), nullptr);
}

TEST_F(RegistryTest, ARecordKeepsItsPlaceWhileOtherThreadsComeAndGo) {
    FolderWindowRecord* mine = FolderWindowMap.FindOrCreate(Self());
    OwnView()->SetLocation(L"kept");
    std::vector<DWORD> others;
    std::vector<std::thread> threads;
    // Guards the list of ids alone. FindOrCreate is called outside it, so that the threads really
    // do enter the map at the same time.
    std::mutex othersMutex;
    for (int i = 0; i < 64; ++i) {
        threads.emplace_back([&] {
            FolderWindowMap.FindOrCreate(Self());
            std::lock_guard<std::mutex> lock(othersMutex);
            others.push_back(Self());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The same address as before: callers keep pointers to their record, so entries coming and
    // going must not move it.
    EXPECT_EQ(FolderWindowMap.Find(Self()), mine);
    EXPECT_EQ(OwnView()->Location(), L"kept");
    for (DWORD id : others) {
        // These threads have ended, so there should be nothing left to erase. The calling thread
        // is still running, so its id cannot be among them.
        FolderWindowMap.Erase(id);
    }
    EXPECT_EQ(FolderWindowMap.Find(Self()), mine);
}

// A thread's shortcut must follow changes made to its entry from elsewhere: a thread that
// found nothing sees a record made for it, and stops seeing it once it is erased.
TEST_F(RegistryTest, AThreadSeesChangesMadeToItsEntryByAnotherThread) {
    // Both events reset themselves, so one SetEvent lets one wait through and the two threads take
    // turns. The worker looks three times: before the record exists, after it was made, and after
    // it was erased.
    HANDLE step = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD workerId = 0;
    FolderWindowRecord* seen[3] = {};
    bool member[3] = {};
    std::thread worker([&] {
        workerId = Self();
        for (int i = 0; i < 3; ++i) {
            seen[i] = FolderWindowMap.Find(Self());
            member[i] = ThemeTextActiveSet.Contains(Self());
            SetEvent(done);
            // The worker waits after its third look as well, so it needs a third step before the
            // join; without that the join would never return.
            WaitForSingleObject(step, INFINITE);
        }
    });
    WaitForSingleObject(done, INFINITE);
    // workerId can be read here because the worker wrote it before signalling done.
    FolderWindowRecord* made = FolderWindowMap.FindOrCreate(workerId);
    ThemeTextActiveSet.Insert(workerId);
    SetEvent(step);
    WaitForSingleObject(done, INFINITE);
    FolderWindowMap.Erase(workerId);
    ThemeTextActiveSet.Erase(workerId);
    SetEvent(step);
    WaitForSingleObject(done, INFINITE);
    SetEvent(step);
    worker.join();
    CloseHandle(step);
    CloseHandle(done);

    EXPECT_EQ(seen[0], nullptr);
    // made was erased long before this, so only the addresses are compared.
    EXPECT_EQ(seen[1], made);
    EXPECT_EQ(seen[2], nullptr);
    EXPECT_FALSE(member[0]);
    EXPECT_TRUE(member[1]);
    EXPECT_FALSE(member[2]);
}

// Windows hands out thread ids again; a later thread with an earlier thread's id must not
// find the record that thread had, whatever its window did: the record ends with its thread.
TEST_F(RegistryTest, ALaterThreadWithTheSameIdFindsNoRecordLeftBehind) {
    DWORD firstId = 0;
    OnAnotherThread([&] {
        firstId = Self();
        FolderWindowMap.FindOrCreate(Self())->Add()->SetLocation(L"left behind");
    });
    EXPECT_EQ(FolderWindowMap.Find(firstId), nullptr) << "the record outlived its thread";
    bool reused = false;
    bool found = false;
    // Starts short threads one after another until one gets firstId again, 5000 at most. The
    // results go into locals and are checked on the test's own thread.
    for (int attempt = 0; attempt < 5000 && !reused; ++attempt) {
        OnAnotherThread([&] {
            if (Self() == firstId) {
                reused = true;
                // Either sign is enough: a record under the reused id, or a thread no longer
                // counted as excluded, which it must be without a record.
                found = FolderWindowMap.Find(Self()) != nullptr || !IsExcludedThread();
            } else {
                // Other threads cache their own "none"; that must not leak to the reuser.
                FolderWindowMap.Find(Self());
            }
        });
    }
    // Matters when the expectation above failed: a record that did outlive its thread is not
    // passed on to later tests.
    FolderWindowMap.Erase(firstId);
    if (!reused) {
        // Without a reused id the second half has checked nothing, so the test reports a skip and
        // not a pass.
        GTEST_SKIP() << "no thread id was handed out twice";
    }
    EXPECT_FALSE(found) << "a later thread with the same id was taken for a folder window";
}

TEST_F(RegistryTest, ThreadSetMembershipIsPerThreadAndEndsAtTheErase) {
    EXPECT_FALSE(ThemeTextActiveSet.Contains(Self()));
    ThemeTextActiveSet.Insert(Self());
    // Inserting twice is not counted: the single Erase below ends the membership.
    ThemeTextActiveSet.Insert(Self());
    EXPECT_TRUE(ThemeTextActiveSet.Contains(Self()));
    bool seenByOther = true;
    OnAnotherThread([&] { seenByOther = ThemeTextActiveSet.Contains(Self()); });
    EXPECT_FALSE(seenByOther);
    ThemeTextActiveSet.Erase(Self());
    EXPECT_FALSE(ThemeTextActiveSet.Contains(Self())) << "nested inserts end at the erase";
}

// Lookups run inside hooked functions whose callers may read GetLastError afterwards, so they must
// leave it untouched. The fixture has emptied the maps, so these are lookups that find nothing;
// the second Find repeats the first to cover an answer the thread already remembers.
TEST_F(RegistryTest, LookupsKeepTheCallersLastError) {
    SetLastError(ERROR_ACCESS_DENIED);
    FolderWindowMap.Find(Self());
    FolderWindowMap.Find(Self());
    ThemeTextActiveSet.Contains(Self());
    RibbonPaintMap.Find(Self());
    IsExcludedThread();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
