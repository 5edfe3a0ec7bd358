// The crash-loop guard's decisions from the count and the notes it finds under
// HKCU\Software\Frostvane, and what it leaves there: a note of a process still running is
// no unclean end, one of a process that has ended is.
#include "host/module_entry.h"
#include "host/start_notes.h"
#include "host/startup_guard.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" decltype(&CreateTimerQueueTimer) __imp_CreateTimerQueueTimer;
extern "C" decltype(&DeleteTimerQueueTimer) __imp_DeleteTimerQueueTimer;

using namespace Frostvane;

namespace {

std::wstring OwnNoteName() {
    return std::to_wstring(GetCurrentProcessId());
}

uint64_t StartTimeOf(HANDLE process) {
    FILETIME created{}, ended{}, kernel{}, user{};
    GetProcessTimes(process, &created, &ended, &kernel, &user);
    return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// A child process of this test, waiting until it is ended.
class Child {
public:
    Child() : name_(EventName()), go_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {
        std::wstring line =
            L"\"" + host_test::WindowsPath(FROSTVANE_LOG_WRITER) + L"\" " + name_ + L" 0 0";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process_);
    }
    ~Child() {
        End();
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        CloseHandle(go_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    DWORD Id() const { return process_.dwProcessId; }
    uint64_t StartTime() const { return StartTimeOf(process_.hProcess); }
    // Lets it run to its end, and waits for that.
    void End() {
        SetEvent(go_);
        WaitForSingleObject(process_.hProcess, 30000);
    }

private:
    // Each child's own: ending one must not release another.
    static std::wstring EventName() {
        static int children = 0;
        return L"FrostvaneGuardChild" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++children);
    }
    std::wstring name_;
    HANDLE go_;
    PROCESS_INFORMATION process_{};
};

class StartupGuardTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        StartupGuardCleanEnd();
        ClearStartupGuard();
    }
    static void SetNote(const std::wstring& name, DWORD type, const void* data, DWORD size) {
        RegSetKeyValueW(HKEY_CURRENT_USER, StartNotesKey, name.c_str(), type, data, size);
    }
    static void SetNote(DWORD processId, uint64_t startTime) {
        SetNote(std::to_wstring(processId), REG_QWORD, &startTime, sizeof(startTime));
    }
    static bool HasNote(const std::wstring& name) {
        return host_test::ReadValue(HKEY_CURRENT_USER, StartNotesKey, name.c_str()).has_value();
    }

    host_test::ScopedDwordValue pending_{HKEY_CURRENT_USER, FrostvaneKey, StartupPendingValue};
    host_test::ScopedDwordValue unclean_{HKEY_CURRENT_USER, FrostvaneKey, UncleanStartsValue};
};

}  // namespace

TEST_F(StartupGuardTest, DecisionsFromTheCountAndAnEarlierVersionsNote) {
    struct Case {
        const char* name;
        std::optional<DWORD> pending, unclean;
        bool guardOn;
        bool allowed;
        std::optional<DWORD> uncleanAfter;
    };
    const Case cases[] = {
        {"a first start", std::nullopt, std::nullopt, true, true, 0},
        {"after a clean end", std::nullopt, 0, true, true, 0},
        {"one unclean end", 1, std::nullopt, true, true, 1},
        {"two in a row", 1, 1, true, true, 2},
        {"three in a row", 1, 2, true, false, 3},
        {"held back before", std::nullopt, 3, true, false, 3},
        {"held back, a note of old", 1, 3, true, false, 3},
        {"a count far beyond", 1, 1000, true, false, 1000},
        {"a note of 0 is none", 0, 2, true, true, 2},
        {"guard off after three", 1, 2, false, true, 0},
        {"guard off while held back", std::nullopt, 3, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        pending_.Set(c.pending);
        unclean_.Set(c.unclean);
        EXPECT_EQ(StartupGuardAllows(c.guardOn), c.allowed);
        EXPECT_EQ(unclean_.Get(), c.uncleanAfter);
        EXPECT_EQ(HasNote(OwnNoteName()), c.allowed);
        if (c.pending.value_or(0) != 0) {
            EXPECT_EQ(pending_.Get(), std::nullopt) << "the old note is taken";
        }
        // A clean end clears what this process noted, and only that.
        StartupGuardCleanEnd();
        EXPECT_FALSE(HasNote(OwnNoteName()));
        EXPECT_EQ(unclean_.Get(), c.allowed ? std::nullopt : c.uncleanAfter);
    }
}

// Explorers side by side ("launch folder windows in a separate process") each leave a note
// while they run: only the notes of processes that have ended count, each once.
TEST_F(StartupGuardTest, OnlyNotesOfProcessesThatEndedCount) {
    Child running;
    Child ended;
    ASSERT_TRUE(running.Started());
    ASSERT_TRUE(ended.Started());
    ended.End();
    const uint64_t one = 1;
    const struct {
        const char* name;
        std::function<void()> note;
        std::wstring noteName;
        bool counted;
    } cases[] = {
        {"a process still running", [&] { SetNote(running.Id(), running.StartTime()); },
         std::to_wstring(running.Id()), false},
        {"a process that ended", [&] { SetNote(ended.Id(), ended.StartTime()); },
         std::to_wstring(ended.Id()), true},
        {"a running process's id with another start time",
         [&] { SetNote(running.Id(), running.StartTime() - 10000000); },
         std::to_wstring(running.Id()), true},
        {"this process's id, left by an earlier one",
         [&] { SetNote(GetCurrentProcessId(), StartTimeOf(GetCurrentProcess())); }, OwnNoteName(),
         true},
        {"a name that is no process id", [&] { SetNote(L"explorer", REG_QWORD, &one, 8); },
         L"explorer", true},
        {"data that is no start time",
         [&] { SetNote(std::to_wstring(running.Id()), REG_DWORD, &one, 4); },
         std::to_wstring(running.Id()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        unclean_.Set(1);
        c.note();
        EXPECT_TRUE(StartupGuardAllows(true));
        EXPECT_EQ(unclean_.Get(), c.counted ? 2u : 1u);
        // A counted note is taken; one of a process running is its own to clear.
        if (c.noteName != OwnNoteName()) {
            EXPECT_EQ(HasNote(c.noteName), !c.counted);
        }
        EXPECT_TRUE(HasNote(OwnNoteName()));
    }

    // Two ended processes, one running: two unclean ends; the next start sees none again.
    Reset();
    SetNote(ended.Id(), ended.StartTime());
    SetNote(12345678, 42);
    SetNote(running.Id(), running.StartTime());
    EXPECT_TRUE(StartupGuardAllows(true));
    EXPECT_EQ(unclean_.Get(), 2u);
    StartupGuardCleanEnd();
    EXPECT_TRUE(StartupGuardAllows(true));
    EXPECT_EQ(unclean_.Get(), 0u);
    EXPECT_TRUE(HasNote(std::to_wstring(running.Id())));
}

TEST_F(StartupGuardTest, ClearingForgetsTheCountAndTheNotes) {
    pending_.Set(1);
    unclean_.Set(2);
    SetNote(12345678, 42);
    ASSERT_FALSE(StartupGuardAllows(true));
    SetNote(12345679, 42);
    ClearStartupGuard();
    EXPECT_EQ(pending_.Get(), std::nullopt);
    EXPECT_EQ(unclean_.Get(), std::nullopt);
    EXPECT_FALSE(host_test::KeyExists(HKEY_CURRENT_USER, StartNotesKey));
    EXPECT_TRUE(StartupGuardAllows(true));
    EXPECT_EQ(unclean_.Get(), 0u);
}

namespace {

// The timer-queue timers made and deleted through this executable's imports, where the
// guard's code is linked.
SRWLOCK TimersLock = SRWLOCK_INIT;
std::vector<HANDLE> TimersMade, TimersDeleted;
decltype(&CreateTimerQueueTimer) RealCreateTimer = nullptr;
decltype(&DeleteTimerQueueTimer) RealDeleteTimer = nullptr;

BOOL WINAPI CountingCreateTimer(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback,
                                PVOID parameter, DWORD due, DWORD period, ULONG flags) {
    AcquireSRWLockExclusive(&TimersLock);
    const BOOL made = RealCreateTimer(timer, queue, callback, parameter, due, period, flags);
    if (made) {
        TimersMade.push_back(*timer);
    }
    ReleaseSRWLockExclusive(&TimersLock);
    return made;
}

BOOL WINAPI CountingDeleteTimer(HANDLE queue, HANDLE timer, HANDLE completion) {
    const BOOL deleted = RealDeleteTimer(queue, timer, completion);
    // Pending (ERROR_IO_PENDING) is a deletion all the same: the timer goes once its
    // callback has returned.
    if (deleted || GetLastError() == ERROR_IO_PENDING) {
        AcquireSRWLockExclusive(&TimersLock);
        TimersDeleted.push_back(timer);
        ReleaseSRWLockExclusive(&TimersLock);
    }
    return deleted;
}

// The timers made and not deleted.
std::vector<HANDLE> TimersLeft() {
    AcquireSRWLockExclusive(&TimersLock);
    std::vector<HANDLE> left;
    for (HANDLE timer : TimersMade) {
        if (std::find(TimersDeleted.begin(), TimersDeleted.end(), timer) == TimersDeleted.end()) {
            left.push_back(timer);
        }
    }
    ReleaseSRWLockExclusive(&TimersLock);
    return left;
}

}  // namespace

// The timer that clears the note after a while is deleted once it has cleared it, and at an
// unload that comes before it fires.
TEST_F(StartupGuardTest, TheClearsTimerIsDeletedOnceDoneAndAtUnload) {
    host_test::ScopedImportSlot create(&__imp_CreateTimerQueueTimer, CountingCreateTimer);
    host_test::ScopedImportSlot remove(&__imp_DeleteTimerQueueTimer, CountingDeleteTimer);
    RealCreateTimer = reinterpret_cast<decltype(&CreateTimerQueueTimer)>(create.Original());
    RealDeleteTimer = reinterpret_cast<decltype(&DeleteTimerQueueTimer)>(remove.Original());
    struct Case {
        const char* name;
        DWORD delayMs;
        bool unload;  // the DLL unloaded before the timer fires
    };
    for (const Case c : {Case{"fired", 50, false}, Case{"unloaded first", 60000, true}}) {
        SCOPED_TRACE(c.name);
        Reset();
        const size_t madeBefore = TimersMade.size();
        ASSERT_TRUE(StartupGuardAllows(true));
        StartupGuardArmClear(c.delayMs);
        ASSERT_EQ(TimersMade.size(), madeBefore + 1);
        if (c.unload) {
            ProcessDetach(DetachReason::Unload);
        }
        // The note is cleared by whichever comes first; the timer goes with its work.
        for (int i = 0; i < 200 && (HasNote(OwnNoteName()) || !TimersLeft().empty()); ++i) {
            Sleep(10);
        }
        EXPECT_FALSE(HasNote(OwnNoteName()));
        EXPECT_EQ(TimersLeft().size(), 0u);
        // A deleted timer is not made again: the next start arms a timer of its own.
        StartupGuardArmClear(c.delayMs);
        EXPECT_EQ(TimersMade.size(), madeBefore + 1);
    }
}
