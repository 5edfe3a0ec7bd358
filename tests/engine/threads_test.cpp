// Enabling and disabling while other threads run: callers hammering the target, threads parked
// inside the patched bytes or the trampoline, threads being born, and a thread that cannot be
// suspended.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "code_buffer.h"
#include "hook_engine.h"

using engine_test::CodeBuffer;
using engine_test::EntryBytes;
using engine_test::TrampolineCode;

namespace {

using IntFn = int(int);
using SpinFn = int(volatile uint8_t*);

class EngineThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
    // Seals the assembled code and hooks its entry with `detour`: the entry, with the
    // trampoline in `*trampoline`, or null when sealing or hooking failed.
    template <typename Fn>
    Fn* SealAndHook(Fn* detour, void** trampoline) {
        void* made = nullptr;
        if (!code.Seal() || MH_CreateHook(reinterpret_cast<void*>(code.Function<Fn>()),
                                          reinterpret_cast<void*>(detour), &made) != MH_OK) {
            return nullptr;
        }
        *trampoline = made;
        return code.Function<Fn>();
    }

    CodeBuffer code;  // outlives the hooks that TearDown removes
};

// lea eax,[rcx+rcx+1]; add eax,ecx; ret   -- 3x+1, its first two instructions copied
void AssembleWork(CodeBuffer& code) {
    code.Put(0, {0x8D, 0x44, 0x09, 0x01, 0x01, 0xC8, 0xC3});
}

IntFn* WorkTrampoline = nullptr;
// 64-bit: on a slow machine the callers make billions of calls before the flips end.
std::atomic<long long> WorkDetourCalls{0};
int WorkDetour(int x) {
    WorkDetourCalls.fetch_add(1, std::memory_order_relaxed);
    return WorkTrampoline(x);
}

TEST_F(EngineThreads, CallersKeepGettingTheRightValueWhileTheHookFlips) {
    AssembleWork(code);
    void* trampoline = nullptr;
    IntFn* work = SealAndHook(&WorkDetour, &trampoline);
    ASSERT_NE(work, nullptr);
    WorkTrampoline = reinterpret_cast<IntFn*>(trampoline);

    std::atomic<bool> stop{false};
    std::atomic<long long> wrong{0};
    std::atomic<long long> calls{0};
    auto caller = [&](int seed) {
        for (int i = seed; !stop.load(std::memory_order_relaxed); ++i) {
            if (work(i & 0xFFFF) != 3 * (i & 0xFFFF) + 1) {
                wrong.fetch_add(1);
            }
            calls.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back(caller, t * 1000);
    }
    // Short-lived threads keep being born during the freezes, and call the target too.
    std::thread spawner([&] {
        while (!stop.load()) {
            std::thread child([&] {
                for (int i = 0; i < 200; ++i) {
                    if (work(i) != 3 * i + 1) {
                        wrong.fetch_add(1);
                    }
                }
            });
            child.join();
        }
    });

    int flips = 0;
    for (; flips < 1000; ++flips) {
        ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(work)), MH_OK) << "flip " << flips;
        ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(work)), MH_OK) << "flip " << flips;
    }
    stop = true;
    for (std::thread& t : callers) {
        t.join();
    }
    spawner.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(calls.load(), 0);
    EXPECT_GT(WorkDetourCalls.load(), 0) << "the detour ran while the hook was enabled";
    EXPECT_EQ(MH_RemoveHook(reinterpret_cast<void*>(work)), MH_OK);
}

// mov al,[rcx]; test al,al; jz -6 (back to the entry); mov eax,42; ret
// A thread spins in the first six bytes until *rcx turns non-zero.
constexpr size_t SpinLength = 6;
void AssembleSpin(CodeBuffer& code) {
    code.Put(0, {0x8A, 0x01, 0x84, 0xC0, 0x74, 0xFA, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
}

SpinFn* SpinTrampoline = nullptr;
int SpinDetour(volatile uint8_t* flag) {
    return SpinTrampoline(flag);
}

struct SpinArgs {
    SpinFn* function;
    volatile uint8_t* flag;
};

DWORD WINAPI SpinThread(void* parameter) {
    auto* args = static_cast<SpinArgs*>(parameter);
    return static_cast<DWORD>(args->function(args->flag));
}

// A thread spinning in the target, then suspended by the test with its instruction pointer put
// where the case wants it.
class ParkedThread {
public:
    ParkedThread(SpinFn* function, volatile uint8_t* flag) : args_{function, flag} {
        thread_ = CreateThread(nullptr, 0, SpinThread, &args_, 0, nullptr);
    }
    ~ParkedThread() {
        *args_.flag = 1;
        for (DWORD previous = ResumeThread(thread_);
             previous != static_cast<DWORD>(-1) && previous > 1;) {
            previous = ResumeThread(thread_);
        }
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    // With `r11` given, the thread holds that value in r11 too (a scratch register).
    bool ParkAt(const uint8_t* ip, const void* r11 = nullptr) {
        Sleep(20);  // inside the spin loop by now
        if (SuspendThread(thread_) == static_cast<DWORD>(-1)) {
            return false;
        }
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        if (!GetThreadContext(thread_, &context)) {
            return false;
        }
        context.Rip = reinterpret_cast<DWORD64>(ip);
        if (r11) {
            context.R11 = reinterpret_cast<DWORD64>(r11);
        }
        return SetThreadContext(thread_, &context) != FALSE;
    }
    const uint8_t* Ip() {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread_, &context);
        return reinterpret_cast<const uint8_t*>(context.Rip);
    }
    DWORD Finish() {
        *args_.flag = 1;
        ResumeThread(thread_);
        WaitForSingleObject(thread_, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(thread_, &code);
        return code;
    }

private:
    SpinArgs args_;
    HANDLE thread_;
};

bool IsExecutableCode(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof(info)) && info.State == MEM_COMMIT &&
           info.Protect == PAGE_EXECUTE_READ;
}

TEST_F(EngineThreads, EnablingMovesAThreadInsideThePatchedBytesToTheTrampoline) {
    AssembleSpin(code);
    void* trampoline = nullptr;
    SpinFn* spin = SealAndHook(&SpinDetour, &trampoline);
    ASSERT_NE(spin, nullptr);
    SpinTrampoline = reinterpret_cast<SpinFn*>(trampoline);

    volatile uint8_t flag = 0;
    ParkedThread parked(spin, &flag);
    ASSERT_TRUE(parked.ParkAt(code.At(2)));  // at `test al,al`, inside the five patched bytes
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(spin)), MH_OK);
    // The copied mov is two bytes long, so `test` stands at the trampoline's offset 2 too.
    EXPECT_EQ(parked.Ip(), TrampolineCode(trampoline) + 2);
    EXPECT_EQ(parked.Finish(), 42u);
}

// A thread standing at the very entry when the hook is enabled: one that called the target
// runs the detour, as any new call does; one that called the trampoline (handed out before the
// hook was first enabled, so leading to the target itself then) runs the original, never the
// detour. Once the hook has been enabled before, the stub has led to the trampoline since, so a
// thread at the entry whose r11 still holds the stub from an earlier call of it is a direct
// caller and runs the detour.
std::atomic<int> SpinDetourCalls{0};
int CountingSpinDetour(volatile uint8_t* flag) {
    SpinDetourCalls.fetch_add(1);
    return SpinTrampoline(flag) + 1;
}

struct EntryCaller {
    const char* name;
    bool calledTrampoline;
    bool enabledBefore;  // enabled and disabled once before the thread is parked
    bool staleR11;       // the thread's r11 holds the stub
};

constexpr EntryCaller EntryCallers[] = {
    {"CalledTheTarget", false, false, false},
    {"CalledTheTrampoline", true, false, false},
    {"CalledTheTargetWithAStaleR11AfterAnEarlierEnable", false, true, true},
};

class ThreadAtTheEntry : public EngineThreads, public ::testing::WithParamInterface<EntryCaller> {};

TEST_P(ThreadAtTheEntry, RunsTheDetourOnlyWhenItCalledTheTarget) {
    const EntryCaller& caller = GetParam();
    AssembleSpin(code);
    void* trampoline = nullptr;
    SpinFn* spin = SealAndHook(&CountingSpinDetour, &trampoline);
    ASSERT_NE(spin, nullptr);
    SpinTrampoline = reinterpret_cast<SpinFn*>(trampoline);
    if (caller.enabledBefore) {
        ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(spin)), MH_OK);
        ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(spin)), MH_OK);
    }
    SpinDetourCalls = 0;

    volatile uint8_t flag = 0;
    ParkedThread parked(caller.calledTrampoline ? SpinTrampoline : spin, &flag);
    ASSERT_TRUE(parked.ParkAt(code.At(0), caller.staleR11 ? trampoline : nullptr));
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(spin)), MH_OK);
    EXPECT_EQ(parked.Finish(), caller.calledTrampoline ? 42u : 43u);
    EXPECT_EQ(SpinDetourCalls.load(), caller.calledTrampoline ? 0 : 1);
    flag = 1;
    EXPECT_EQ(spin(&flag), 43) << "a new call runs the detour";
}

INSTANTIATE_TEST_SUITE_P(Callers, ThreadAtTheEntry, ::testing::ValuesIn(EntryCallers),
                         [](const ::testing::TestParamInfo<EntryCaller>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EngineThreads, DisablingMovesAThreadInTheTrampolineBackToTheTarget) {
    AssembleSpin(code);
    void* trampoline = nullptr;
    SpinFn* spin = SealAndHook(&SpinDetour, &trampoline);
    ASSERT_NE(spin, nullptr);
    SpinTrampoline = reinterpret_cast<SpinFn*>(trampoline);
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(spin)), MH_OK);

    volatile uint8_t flag = 0;
    ParkedThread parked(reinterpret_cast<SpinFn*>(trampoline), &flag);
    ASSERT_TRUE(parked.ParkAt(TrampolineCode(trampoline) + 4));  // the copied jz
    ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(spin)), MH_OK);
    EXPECT_EQ(parked.Ip(), code.At(4));
    ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(spin)), MH_OK);
    EXPECT_EQ(parked.Finish(), 42u);
}

// Removing the hook, or uninitialising the engine, while a thread stands in the trampoline.
class KeptTrampoline : public EngineThreads, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptTrampoline, GeneratedCodeStaysWhileAThreadStandsInIt) {
    const bool uninitialize = GetParam();
    AssembleSpin(code);
    void* trampoline = nullptr;
    SpinFn* spin = SealAndHook(&SpinDetour, &trampoline);
    ASSERT_NE(spin, nullptr);
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(spin)), MH_OK);
    uint8_t* trampolineCode = TrampolineCode(trampoline);
    ASSERT_NE(trampolineCode, nullptr);
    const auto trampolineBytes = EntryBytes(trampolineCode);

    volatile uint8_t flag = 0;
    ParkedThread parked(reinterpret_cast<SpinFn*>(trampoline), &flag);
    // Inside the expansion of the jz (inverted jcc, then an absolute jump back to offset 0):
    // no instruction of the target matches this place, so the thread cannot be moved out.
    const uint8_t* inside = trampolineCode + 4 + 2;
    ASSERT_TRUE(parked.ParkAt(inside));
    if (uninitialize) {
        ASSERT_EQ(MH_Uninitialize(), MH_OK);
        ASSERT_EQ(MH_Initialize(), MH_OK);  // for TearDown
    } else {
        ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(spin)), MH_OK);
    }
    EXPECT_EQ(parked.Ip(), inside);
    EXPECT_TRUE(IsExecutableCode(trampolineCode));
    EXPECT_EQ(EntryBytes(trampolineCode), trampolineBytes);
    EXPECT_EQ(parked.Finish(), 42u);
}

INSTANTIATE_TEST_SUITE_P(Removal, KeptTrampoline, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByUninitialize" : "ByRemoveHook");
                         });

// A target that begins with a call, `call G; ret`, has the call relocated into the trampoline:
// a thread inside G holds a return address into the trampoline, and nothing else of it. The
// hook is removed (or the engine uninitialised) while the thread waits in G; a freeze after
// that must keep the trampoline, and the thread returns through it. Once it has returned, a
// later freeze frees the code. Only globals hold the trampoline's address, so that no word of
// the test's own stack keeps it alive.
constexpr size_t CallerAt = 0;
constexpr size_t CalleeAt = 0x40;  // the spin loop: waits for *rcx, answers 42
constexpr size_t OtherAt = 0x80;

SpinFn* CallerTrampoline = nullptr;
std::atomic<bool> CallerEntered{false};
int CallerDetour(volatile uint8_t* flag) {
    CallerEntered = true;
    return CallerTrampoline(flag) + 1;
}

// The retired code as a helper thread sees it, so that the asking leaves nothing on this
// thread's stack.
struct RetiredCode {
    bool executable;
    std::array<uint8_t, 16> bytes;
};
RetiredCode LookAtCallerTrampoline() {
    RetiredCode seen{};
    std::thread([&seen] {
        const uint8_t* code = TrampolineCode(reinterpret_cast<void*>(CallerTrampoline));
        seen.executable = code && IsExecutableCode(code);
        if (seen.executable) {
            seen.bytes = EntryBytes(code);
        }
    }).join();
    return seen;
}

class RetiredTrampoline : public EngineThreads, public ::testing::WithParamInterface<bool> {};

TEST_P(RetiredTrampoline, OutlivesAReturnAddressIntoIt) {
    const bool uninitialize = GetParam();
    code.Put(CallerAt, {0xE8});
    code.Put32(CallerAt + 1, static_cast<int32_t>(CalleeAt - (CallerAt + 5)));
    code.Put(CallerAt + 5, {0xC3});
    code.Put(CalleeAt, {0x8A, 0x01, 0x84, 0xC0, 0x74, 0xFA, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
    code.Put(OtherAt, {0x8D, 0x44, 0x09, 0x01, 0x01, 0xC8, 0xC3});  // the work function, 3x+1
    ASSERT_TRUE(code.Seal());
    auto* caller = code.Function<SpinFn>(CallerAt);
    void* other = code.At(OtherAt);
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(caller), reinterpret_cast<void*>(&CallerDetour),
                            reinterpret_cast<void**>(&CallerTrampoline)),
              MH_OK);
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(caller)), MH_OK);
    const RetiredCode made = LookAtCallerTrampoline();
    ASSERT_TRUE(made.executable);

    volatile uint8_t flag = 0;
    SpinArgs args{caller, &flag};
    CallerEntered = false;
    HANDLE thread = CreateThread(nullptr, 0, SpinThread, &args, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (!CallerEntered) {
        Sleep(1);
    }
    Sleep(20);  // inside G by now, its return address in the trampoline

    if (uninitialize) {
        ASSERT_EQ(MH_Uninitialize(), MH_OK);
        ASSERT_EQ(MH_Initialize(), MH_OK);
    } else {
        ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(caller)), MH_OK);
    }
    // A later freeze, with the thread still inside G.
    void* otherTrampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(other, reinterpret_cast<void*>(&WorkDetour), &otherTrampoline), MH_OK);
    WorkTrampoline = reinterpret_cast<IntFn*>(otherTrampoline);
    ASSERT_EQ(MH_EnableHook(other), MH_OK);

    const RetiredCode kept = LookAtCallerTrampoline();
    EXPECT_TRUE(kept.executable) << "the trampoline was freed under a return address";
    EXPECT_EQ(kept.bytes, made.bytes);
    if (!kept.executable || kept.bytes != made.bytes) {
        TerminateThread(thread, 0);  // it would return into freed code
        CloseHandle(thread);
        return;
    }
    flag = 1;
    WaitForSingleObject(thread, INFINITE);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(result, 43u) << "returned through the trampoline after the detour's call";
    EXPECT_EQ(caller(&flag), 42) << "the target itself runs unhooked";

    // Nothing refers to the code any more: the next freeze frees it.
    ASSERT_EQ(MH_DisableHook(other), MH_OK);
    const RetiredCode freed = LookAtCallerTrampoline();
    EXPECT_TRUE(!freed.executable || freed.bytes != made.bytes)
        << "retired code is freed once no thread refers to it";
}

INSTANTIATE_TEST_SUITE_P(Removal, RetiredTrampoline, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByUninitialize" : "ByRemoveHook");
                         });

// A freeze keeps no thread handle open once it is over: a thread that ends afterwards is gone
// for good (its id no longer opens anything), not pinned until some later freeze.
TEST_F(EngineThreads, AThreadEndedAfterAFreezeIsNotKeptAlive) {
    AssembleWork(code);
    void* trampoline = nullptr;
    IntFn* work = SealAndHook(&WorkDetour, &trampoline);
    ASSERT_NE(work, nullptr);
    WorkTrampoline = reinterpret_cast<IntFn*>(trampoline);

    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
        },
        release, 0, &id);
    ASSERT_NE(waiter, nullptr);
    Sleep(20);
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(work)), MH_OK);  // the freeze meets it
    SetEvent(release);
    WaitForSingleObject(waiter, INFINITE);
    CloseHandle(waiter);
    CloseHandle(release);

    HANDLE reopened = OpenThread(SYNCHRONIZE, FALSE, id);
    EXPECT_EQ(reopened, nullptr) << "the ended thread is still held open";
    if (reopened) {
        CloseHandle(reopened);
    }
    EXPECT_EQ(work(2), 7);
}

// A live thread that this process may not suspend: its handle's DACL grants nothing.
TEST_F(EngineThreads, AThreadThatCannotBeSuspendedStopsThePatch) {
    constexpr size_t SecondAt = 0x40;
    AssembleWork(code);
    code.Put(SecondAt, {0x8D, 0x44, 0x09, 0x01, 0x01, 0xC8, 0xC3});  // the same work, again
    void* trampoline = nullptr;
    IntFn* work = SealAndHook(&WorkDetour, &trampoline);
    ASSERT_NE(work, nullptr);
    const auto before = EntryBytes(work);

    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE guarded = CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
        },
        release, 0, nullptr);
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof(empty), ACL_REVISION));
    ASSERT_EQ(SetSecurityInfo(guarded, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &empty, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE probe = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetThreadId(guarded));
    if (probe) {
        CloseHandle(probe);
        SetEvent(release);
        WaitForSingleObject(guarded, INFINITE);
        CloseHandle(guarded);
        CloseHandle(release);
        GTEST_SKIP() << "this system lets the process open the thread despite its DACL";
    }

    EXPECT_EQ(MH_EnableHook(reinterpret_cast<void*>(work)), MH_ERROR_THREAD_FREEZE);
    EXPECT_EQ(EntryBytes(work), before) << "nothing patched";
    EXPECT_EQ(MH_DisableHook(reinterpret_cast<void*>(work)), MH_ERROR_DISABLED);
    // Creating, and removing a hook that is not enabled, suspend no thread.
    void* second = code.At(SecondAt);
    const auto secondBefore = EntryBytes(code.Function<IntFn>(SecondAt));
    EXPECT_EQ(MH_CreateHook(second, reinterpret_cast<void*>(&WorkDetour), nullptr), MH_OK);
    EXPECT_EQ(MH_RemoveHook(second), MH_OK);
    EXPECT_EQ(EntryBytes(code.Function<IntFn>(SecondAt)), secondBefore);

    SetEvent(release);
    WaitForSingleObject(guarded, INFINITE);
    CloseHandle(guarded);
    CloseHandle(release);
    // An ended thread is no obstacle.
    EXPECT_EQ(MH_EnableHook(reinterpret_cast<void*>(work)), MH_OK);
    EXPECT_NE(EntryBytes(work), before);
}

}  // namespace
