// The engine's operations and their statuses: lifecycle, bad input that changes nothing, the
// process-wide mutex, and lookups by export name.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "code_buffer.h"
#include "hook_engine.h"

using engine_test::CodeBuffer;
using engine_test::EntryBytes;

namespace {

using IntFn = int(int);

// lea eax,[rcx+rcx*2]; add eax,1; ret  -- 3x+1
void AssembleTriple(CodeBuffer& code, size_t at) {
    // Three instructions of 3, 3 and 1 bytes, so a five-byte jump written over the entry ends
    // inside the second one. A trampoline therefore has to carry both the lea and the add whole
    // before it goes on. For an argument of 2 the result is 3*2+1 = 7.
    code.Put(at, {0x8D, 0x04, 0x49, 0x83, 0xC0, 0x01, 0xC3});
}

// Slot i belongs to the detour that adds (i+1)*100. It has to hold the trampoline of the hook in
// use before that detour runs, because the detour calls straight through it without a null check.
IntFn* Trampolines[3] = {};
// The marks 100, 200 and 300 differ so that a result shows which detour ran: through this one, 2
// gives 7 + 100 = 107 and 1 gives 104.
int DetourA(int x) {
    return Trampolines[0](x) + 100;
}
int DetourB(int x) {
    return Trampolines[1](x) + 200;
}
int DetourC(int x) {
    return Trampolines[2](x) + 300;
}

// The process id in the name makes it common to every engine copy in this process and different
// from that of other processes. It has to match the engine's own name exactly, or the mutex tests
// would look at an unrelated object.
std::wstring MutexName() {
    return L"minhook_multihook_" + std::to_wstring(GetCurrentProcessId());
}

// A named mutex lives as long as some handle to it is open, so a successful open means that
// somebody in the process still holds one. The probe's own handle is closed at once, or the probe
// itself would keep the mutex alive for the next check.
bool MutexExists() {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, MutexName().c_str());
    if (mutex) {
        CloseHandle(mutex);
    }
    return mutex != nullptr;
}

// Three copies of 3x+1 at offsets 0, 0x40 and 0x80 of one buffer, far enough apart that patching
// one entry leaves the others alone. The buffer is a member, so the code goes away with this
// object, and hooks on it have to be removed before that.
struct Functions {
    CodeBuffer code;
    IntFn* f[3];
    Functions() {
        for (int i = 0; i < 3; ++i) {
            AssembleTriple(code, 0x40 * i);
            f[i] = code.Function<IntFn>(0x40 * i);
        }
        // Sealing comes after the last function is written; the tests call and hook the code from
        // then on.
        code.Seal();
    }
    void* Target(int i) const { return reinterpret_cast<void*>(f[i]); }
};

TEST(EngineApi, BeforeInitializeAndAfterUninitializeEveryOperationAnswersNotInitialized) {
    Functions fn;
    const auto before = EntryBytes(fn.f[0]);
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* trampoline = sentinel;
    auto expectAllNotInitialized = [&] {
        EXPECT_EQ(MH_CreateHook(fn.Target(0), reinterpret_cast<void*>(&DetourA), &trampoline),
                  MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_CreateHookApi(L"user32.dll", "GetSystemMetrics",
                                   reinterpret_cast<void*>(&DetourA), &trampoline),
                  MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_EnableHook(fn.Target(0)), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_DisableHook(fn.Target(0)), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_RemoveHook(fn.Target(0)), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_CreateHookApiEx(L"user32.dll", "GetSystemMetrics",
                                     reinterpret_cast<void*>(&DetourA), &trampoline, &trampoline),
                  MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_QueueEnableHook(fn.Target(0)), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_QueueEnableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_QueueDisableHook(fn.Target(0)), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_QueueDisableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_ApplyQueued(), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(MH_Uninitialize(), MH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(trampoline, sentinel);
        EXPECT_EQ(EntryBytes(fn.f[0]), before);
    };
    expectAllNotInitialized();

    ASSERT_EQ(MH_Initialize(), MH_OK);
    EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
    ASSERT_EQ(MH_CreateHook(fn.Target(0), reinterpret_cast<void*>(&DetourA),
                            reinterpret_cast<void**>(&Trampolines[0])),
              MH_OK);
    ASSERT_EQ(MH_EnableHook(fn.Target(0)), MH_OK);
    EXPECT_TRUE(MutexExists()) << "patching takes the process-wide mutex";
    EXPECT_EQ(fn.f[0](2), 107);
    ASSERT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(EntryBytes(fn.f[0]), before) << "uninitialising removes every hook";
    EXPECT_EQ(fn.f[0](2), 7);
    EXPECT_FALSE(MutexExists());
    expectAllNotInitialized();

    // And the engine can start again.
    ASSERT_EQ(MH_Initialize(), MH_OK);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// One row of the bad-input table: the name becomes part of the test's name, so it has to be unique
// and made of characters that GoogleTest accepts there.
struct BadInput {
    const char* name;
    MH_STATUS expected;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need comes in as the functions and the address of the sentinel-filled trampoline variable.
    MH_STATUS (*call)(const Functions&, void** trampoline);
};

// Rows that need a working hook first create it on target 1, because the test ends by checking
// that target 0 has none. If that preparation fails they answer MH_UNKNOWN, which no row expects,
// so a broken setup fails the test instead of passing for the wrong reason.
const BadInput BadInputs[] = {
    {"NullTarget", MH_ERROR_NOT_EXECUTABLE,
     [](const Functions&, void** t) {
         return MH_CreateHook(nullptr, reinterpret_cast<void*>(&DetourA), t);
     }},
    {"DataTarget", MH_ERROR_NOT_EXECUTABLE,
     [](const Functions&, void** t) {
         // Static storage gives a valid, readable address whose page is not executable, which
         // separates this case from the null target.
         static int data[16];
         return MH_CreateHook(data, reinterpret_cast<void*>(&DetourA), t);
     }},
    {"NullDetour", MH_ERROR_NOT_EXECUTABLE,
     [](const Functions& fn, void** t) { return MH_CreateHook(fn.Target(0), nullptr, t); }},
    {"DetourIsTarget", MH_ERROR_UNSUPPORTED_FUNCTION,
     [](const Functions& fn, void** t) { return MH_CreateHook(fn.Target(0), fn.Target(0), t); }},
    {"SecondCreation", MH_ERROR_ALREADY_CREATED,
     [](const Functions& fn, void** t) {
         // The successful first creation writes its trampoline here and not through t, so a
         // changed sentinel can only come from the second, refused call.
         void* first = nullptr;
         if (MH_CreateHook(fn.Target(1), reinterpret_cast<void*>(&DetourB), &first) != MH_OK) {
             return MH_UNKNOWN;
         }
         // A different detour makes no difference: a target can carry one hook per engine,
         // whatever it leads to.
         return MH_CreateHook(fn.Target(1), reinterpret_cast<void*>(&DetourC), t);
     }},
    {"ModuleNotLoaded", MH_ERROR_MODULE_NOT_FOUND,
     [](const Functions&, void** t) {
         // This row depends on the module not being loaded in the test process. The test checks
         // afterwards that the lookup did not load it either.
         return MH_CreateHookApi(L"msxml3.dll", "DllGetClassObject",
                                 reinterpret_cast<void*>(&DetourA), t);
     }},
    {"NoSuchExport", MH_ERROR_FUNCTION_NOT_FOUND,
     [](const Functions&, void** t) {
         return MH_CreateHookApi(L"user32.dll", "NoSuchExport", reinterpret_cast<void*>(&DetourA),
                                 t);
     }},
    {"ModuleNotLoadedEx", MH_ERROR_MODULE_NOT_FOUND,
     [](const Functions&, void** t) {
         return MH_CreateHookApiEx(L"msxml3.dll", "DllGetClassObject",
                                   reinterpret_cast<void*>(&DetourA), t, t);
     }},
    {"NoSuchExportEx", MH_ERROR_FUNCTION_NOT_FOUND,
     [](const Functions&, void** t) {
         return MH_CreateHookApiEx(L"user32.dll", "NoSuchExport", reinterpret_cast<void*>(&DetourA),
                                   t, t);
     }},
    {"QueueEnableNotCreated", MH_ERROR_NOT_CREATED,
     [](const Functions& fn, void**) { return MH_QueueEnableHook(fn.Target(0)); }},
    {"QueueDisableNotCreated", MH_ERROR_NOT_CREATED,
     [](const Functions& fn, void**) { return MH_QueueDisableHook(fn.Target(0)); }},
    {"EnableNotCreated", MH_ERROR_NOT_CREATED,
     [](const Functions& fn, void**) { return MH_EnableHook(fn.Target(0)); }},
    {"DisableNotCreated", MH_ERROR_NOT_CREATED,
     [](const Functions& fn, void**) { return MH_DisableHook(fn.Target(0)); }},
    {"RemoveNotCreated", MH_ERROR_NOT_CREATED,
     [](const Functions& fn, void**) { return MH_RemoveHook(fn.Target(0)); }},
    {"EnableTwice", MH_ERROR_ENABLED,
     [](const Functions& fn, void**) {
         // The trampoline goes to the global slot because this creation succeeds and would
         // overwrite the sentinel if it were given t.
         if (MH_CreateHook(fn.Target(1), reinterpret_cast<void*>(&DetourB),
                           reinterpret_cast<void**>(&Trampolines[1])) != MH_OK ||
             MH_EnableHook(fn.Target(1)) != MH_OK) {
             return MH_UNKNOWN;
         }
         return MH_EnableHook(fn.Target(1));
     }},
    {"DisableDisabled", MH_ERROR_DISABLED,
     [](const Functions& fn, void**) {
         // A null trampoline pointer is accepted; the caller simply does not learn the address.
         // DetourB is not run in this case, so its slot may stay unset.
         if (MH_CreateHook(fn.Target(1), reinterpret_cast<void*>(&DetourB), nullptr) != MH_OK) {
             return MH_UNKNOWN;
         }
         // A new hook starts out disabled, so the very first disable is already one too many.
         return MH_DisableHook(fn.Target(1));
     }},
};

class EngineBadInput : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    // Runs before the members are destroyed and with hooks still present in some cases, for
    // example the enabled one of EnableTwice, so uninitialising has to take them off target 1
    // while its code still exists.
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
    Functions fn;  // outlives the hooks that TearDown removes
};

TEST_P(EngineBadInput, ClearStatusAndNothingChanged) {
    const auto before = EntryBytes(fn.f[0]);
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* trampoline = sentinel;
    EXPECT_EQ(GetParam().call(fn, &trampoline), GetParam().expected);
    EXPECT_EQ(trampoline, sentinel);
    EXPECT_EQ(EntryBytes(fn.f[0]), before);
    EXPECT_EQ(fn.f[0](2), 7);
    // GetModuleHandleW looks among loaded modules and does not load one, so the check does not
    // cause what it tests for.
    EXPECT_EQ(GetModuleHandleW(L"msxml3.dll"), nullptr) << "no module is ever loaded";
    // The failed call left no hook behind on the target it named.
    EXPECT_EQ(MH_RemoveHook(fn.Target(0)), MH_ERROR_NOT_CREATED);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineBadInput, ::testing::ValuesIn(BadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             return info.param.name;
                         });

// A detour whose memory stops being executable after one creation accepted it: the next
// creation naming it is refused, as if it had never been seen.
struct DetourChange {
    const char* name;
    bool (*change)(CodeBuffer& detour);
};

constexpr DetourChange DetourChanges[] = {
    {"MadeReadWrite",
     [](CodeBuffer& detour) {
         DWORD old;
         return VirtualProtect(detour.At(0), CodeBuffer::Size, PAGE_READWRITE, &old) != FALSE;
     }},
    {"Decommitted",
     [](CodeBuffer& detour) {
         return VirtualFree(detour.At(0), CodeBuffer::Size, MEM_DECOMMIT) != FALSE;
     }},
    {"MadeNoAccess",
     [](CodeBuffer& detour) {
         DWORD old;
         return VirtualProtect(detour.At(0), CodeBuffer::Size, PAGE_NOACCESS, &old) != FALSE;
     }},
};

class EngineDetourChange : public ::testing::TestWithParam<DetourChange> {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
    Functions fn;
};

TEST_P(EngineDetourChange, TheNextCreationAnswersNotExecutable) {
    CodeBuffer detour;
    AssembleTriple(detour, 0);
    ASSERT_TRUE(detour.Seal());
    ASSERT_EQ(MH_CreateHook(fn.Target(0), detour.At(0), nullptr), MH_OK);
    ASSERT_TRUE(GetParam().change(detour));
    const auto before = EntryBytes(fn.f[1]);
    void* trampoline = nullptr;
    EXPECT_EQ(MH_CreateHook(fn.Target(1), detour.At(0), &trampoline), MH_ERROR_NOT_EXECUTABLE);
    EXPECT_EQ(trampoline, nullptr);
    EXPECT_EQ(MH_RemoveHook(fn.Target(1)), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(EntryBytes(fn.f[1]), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineDetourChange, ::testing::ValuesIn(DetourChanges),
                         [](const ::testing::TestParamInfo<DetourChange>& info) {
                             return std::string(info.param.name);
                         });

// A hook on each of the three functions, through DetourA, DetourB and DetourC.
void CreateThree(const Functions& fn) {
    void* detours[3] = {reinterpret_cast<void*>(&DetourA), reinterpret_cast<void*>(&DetourB),
                        reinterpret_cast<void*>(&DetourC)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(
            MH_CreateHook(fn.Target(i), detours[i], reinterpret_cast<void**>(&Trampolines[i])),
            MH_OK);
    }
}

TEST(EngineApi, EnablingAllHooksActivatesEveryCreatedHookAtOnce) {
    Functions fn;
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_NO_FATAL_FAILURE(CreateThree(fn));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fn.f[i](1), 4) << "created, not yet active";
    }
    // One hook is enabled beforehand so that the request for all meets a mixed state. For a single
    // hook that is already on, the same call would answer MH_ERROR_ENABLED.
    ASSERT_EQ(MH_EnableHook(fn.Target(1)), MH_OK);
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK) << "one already enabled is no obstacle";
    EXPECT_EQ(fn.f[0](1), 104);
    EXPECT_EQ(fn.f[1](1), 204);
    EXPECT_EQ(fn.f[2](1), 304);
    ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fn.f[i](1), 4);
    }
    // Repeating the request for all is fine with nothing left to disable, unlike a repeated
    // MH_DisableHook for one target, which answers MH_ERROR_DISABLED.
    EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// Every region of the engine's code memory that `address` lies in (its whole allocation):
// whether any of it is writable and executable at once, and whether `address` is executable.
struct CodeMemory {
    // Both start as false, so an address that cannot be queried counts as not executable and fails
    // the EXPECT_TRUE checks made on it.
    bool writableAndExecutable = false;
    bool executable = false;
};
// Queries the region around the address for its own protection, then walks the whole allocation
// from its base, since a writable and executable page elsewhere in the same block matters just as
// much.
CodeMemory LookAt(const void* address) {
    CodeMemory seen;
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(address, &info, sizeof(info))) {
        return seen;
    }
    const DWORD executable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // The state is tested first because the protection value has a meaning only for committed
    // pages. The execute protections are separate bits, so one mask covers all four.
    seen.executable = info.State == MEM_COMMIT && (info.Protect & executable);
    auto* at = static_cast<uint8_t*>(info.AllocationBase);
    for (;;) {
        MEMORY_BASIC_INFORMATION region{};
        // The walk ends at the first address that cannot be queried or that belongs to another
        // allocation.
        if (!VirtualQuery(at, &region, sizeof(region)) ||
            region.AllocationBase != info.AllocationBase) {
            break;
        }
        if (region.State == MEM_COMMIT &&
            (region.Protect & (PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))) {
            seen.writableAndExecutable = true;
        }
        // VirtualQuery describes a run of pages with equal attributes, so the next run starts at
        // base plus size: a region at 0x10000 of size 0x1000 leads to 0x11000.
        at = static_cast<uint8_t*>(region.BaseAddress) + region.RegionSize;
    }
    return seen;
}

// A hook's code memory through its life, and again for hooks made after others were removed:
// the trampoline handed out runs the original function at every step, from the moment
// MH_CreateHook returns, and no page of the memory holding it or the relay the entry jumps to
// is ever writable and executable at once.
TEST(EngineApi, CodeMemoryIsNeverWritableAndExecutableAndTrampolinesWorkFromCreation) {
    Functions fn;
    ASSERT_EQ(MH_Initialize(), MH_OK);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 3; ++i) {
            // Clearing the slots keeps a trampoline from the previous round from passing for one
            // that this round's creation should have written.
            Trampolines[i] = nullptr;
        }
        ASSERT_NO_FATAL_FAILURE(CreateThree(fn));
        for (int i = 0; i < 3; ++i) {
            const CodeMemory created = LookAt(reinterpret_cast<void*>(Trampolines[i]));
            EXPECT_TRUE(created.executable);
            EXPECT_FALSE(created.writableAndExecutable);
            EXPECT_EQ(Trampolines[i](1), 4) << "the trampoline, called before enabling";
        }
        ASSERT_EQ(MH_EnableHook(fn.Target(0)), MH_OK);
        EXPECT_EQ(fn.f[0](1), 104);
        EXPECT_EQ(fn.f[1](1), 4);
        const auto entry = EntryBytes(fn.f[0]);
        // 0xE9 is a near jump with a signed 32-bit displacement in the next four bytes. Without
        // this check the bytes read below might not be a displacement at all.
        ASSERT_EQ(entry[0], 0xE9);
        int32_t rel;
        std::memcpy(&rel, entry.data() + 1, sizeof(rel));
        // The displacement counts from the end of the five-byte jump: an entry at 0x1000 with rel
        // 0x20 leads to 0x1025. It is signed, so the relay may also lie below the target.
        const uint8_t* relay = reinterpret_cast<uint8_t*>(fn.f[0]) + 5 + rel;
        const CodeMemory enabled = LookAt(relay);
        EXPECT_TRUE(enabled.executable);
        EXPECT_FALSE(enabled.writableAndExecutable);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Trampolines[i](1), 4) << "the trampoline of hook " << i << ", one enabled";
            EXPECT_FALSE(LookAt(reinterpret_cast<void*>(Trampolines[i])).writableAndExecutable);
        }
        ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
        EXPECT_EQ(fn.f[1](1), 204);
        EXPECT_EQ(fn.f[2](1), 304);
        ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fn.f[i](1), 4);
            // The trampoline is called before its hook is removed; after the removal its memory
            // may be given to another hook.
            EXPECT_EQ(Trampolines[i](1), 4);
            ASSERT_EQ(MH_RemoveHook(fn.Target(i)), MH_OK);
        }
        // A freeze, so that the removed hooks' memory is reused by the next round.
        void* other = nullptr;
        CodeBuffer code;
        AssembleTriple(code, 0);
        ASSERT_TRUE(code.Seal());
        // This hook's trampoline goes to a local, while DetourA would go through slot 0, which
        // belongs to a hook already removed. The function is therefore patched and restored but
        // must not be called while the hook is enabled.
        ASSERT_EQ(MH_CreateHook(code.At(0), reinterpret_cast<void*>(&DetourA), &other), MH_OK);
        ASSERT_EQ(MH_EnableHook(code.At(0)), MH_OK);
        // Removing works on an enabled hook without disabling it first, and it has to happen
        // before the buffer goes out of scope at the end of the round.
        ASSERT_EQ(MH_RemoveHook(code.At(0)), MH_OK);
    }
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// Targets far enough apart that each needs code memory of its own: more blocks than the stubs
// kept in the engine's image serve, so later blocks make stub pages of their own.
constexpr int FarCount = 8;
IntFn* FarTrampolines[FarCount] = {};
template <int Index>
int FarDetour(int x) {
    return FarTrampolines[Index](x) + 100 * (Index + 1);
}
template <int... Index>
std::array<void*, FarCount> FarDetours(std::integer_sequence<int, Index...>) {
    return {reinterpret_cast<void*>(&FarDetour<Index>)...};
}

TEST(EngineApi, HooksInManyReachesEachGetWorkingCodeMemory) {
    const std::array<void*, FarCount> detours =
        FarDetours(std::make_integer_sequence<int, FarCount>());
    std::array<std::unique_ptr<CodeBuffer>, FarCount> code;
    for (int i = 0; i < FarCount; ++i) {
        // 5 GiB apart, from 64 GiB on: no block within reach of one target reaches another.
        code[i] = std::make_unique<CodeBuffer>(nullptr, (int64_t{64} + 5 * i) << 30);
        ASSERT_NE(code[i]->At(0), nullptr) << "no free place near target " << i;
        AssembleTriple(*code[i], 0);
        ASSERT_TRUE(code[i]->Seal());
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(MH_Initialize(), MH_OK);
        for (int i = 0; i < FarCount; ++i) {
            ASSERT_EQ(MH_CreateHook(code[i]->At(0), detours[i],
                                    reinterpret_cast<void**>(&FarTrampolines[i])),
                      MH_OK);
            EXPECT_EQ(FarTrampolines[i](1), 4) << "the trampoline of hook " << i << ", created";
            const CodeMemory stub = LookAt(reinterpret_cast<void*>(FarTrampolines[i]));
            EXPECT_TRUE(stub.executable);
            EXPECT_FALSE(stub.writableAndExecutable);
        }
        ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
        for (int i = 0; i < FarCount; ++i) {
            EXPECT_EQ(code[i]->Function<IntFn>()(1), 4 + 100 * (i + 1)) << "hook " << i;
            EXPECT_EQ(FarTrampolines[i](1), 4) << "the trampoline of hook " << i << ", enabled";
        }
        ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
        for (int i = 0; i < FarCount; ++i) {
            EXPECT_EQ(code[i]->Function<IntFn>()(1), 4);
            ASSERT_EQ(MH_RemoveHook(code[i]->At(0)), MH_OK);
        }
        ASSERT_EQ(MH_Uninitialize(), MH_OK);
    }
}

// Three hooks, each 3x+1 plus its detour's mark, created and left as each test sets them.
class EngineQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MH_Initialize(), MH_OK);
        ASSERT_NO_FATAL_FAILURE(CreateThree(fn));
    }
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
    // What each of the three answers for 1: 4 unhooked, 104 / 204 / 304 through its detour.
    std::array<int, 3> Results() const { return {fn.f[0](1), fn.f[1](1), fn.f[2](1)}; }
    Functions fn;
};

TEST_F(EngineQueue, QueuedChangesWaitForApplyQueuedAndTheLastRequestCounts) {
    // Hook 1 starts enabled so that a queued disable has something to undo. The last requests are
    // then enable for hook 0, disable for hook 1 and disable for hook 2, which gives 104, 4, 4
    // once applied.
    ASSERT_EQ(MH_EnableHook(fn.Target(1)), MH_OK);
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(MH_QueueDisableHook(fn.Target(1)), MH_OK);
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(2)), MH_OK);
    EXPECT_EQ(MH_QueueDisableHook(fn.Target(2)), MH_OK);
    EXPECT_EQ(MH_QueueDisableHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 204, 4})) << "nothing changes before applying";

    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{104, 4, 4}));
    // The queue was applied: applying again changes nothing, and the states are the real ones.
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{104, 4, 4}));
    EXPECT_EQ(MH_EnableHook(fn.Target(0)), MH_ERROR_ENABLED);
    EXPECT_EQ(MH_DisableHook(fn.Target(1)), MH_ERROR_DISABLED);
    // A hook already in the queued state is no error.
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{104, 4, 4}));
}

TEST_F(EngineQueue, AllHooksQueuedAtOnce) {
    EXPECT_EQ(MH_QueueEnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 4, 4}));
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{104, 204, 304}));
    // A request for all counts as one for each hook, so the later single request overrides it for
    // hook 2 alone: 4, 4, 304.
    EXPECT_EQ(MH_QueueDisableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(2)), MH_OK);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 4, 304}));
}

// A direct MH_EnableHook / MH_DisableHook after a queued request for the same hook wins; other
// hooks' requests stay queued.
TEST_F(EngineQueue, DirectChangesReplaceWhatIsQueuedForTheirHooks) {
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(1)), MH_OK);
    // The direct enable and disable leave hook 0 off. Had its queued enable survived them,
    // applying would give 104 in place of 4, while hook 1 still gets its queued 204.
    ASSERT_EQ(MH_EnableHook(fn.Target(0)), MH_OK);
    ASSERT_EQ(MH_DisableHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 204, 4}));

    EXPECT_EQ(MH_QueueDisableHook(MH_ALL_HOOKS), MH_OK);
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{104, 204, 304}));
}

TEST_F(EngineQueue, ARemovedHookLeavesTheQueue) {
    const auto before = EntryBytes(fn.f[0]);
    EXPECT_EQ(MH_QueueEnableHook(MH_ALL_HOOKS), MH_OK);
    // The removal drops hook 0 from the request made for all, so applying neither fails on it nor
    // patches its entry; hooks 1 and 2 still become active.
    ASSERT_EQ(MH_RemoveHook(fn.Target(0)), MH_OK);
    EXPECT_EQ(MH_QueueEnableHook(fn.Target(0)), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 204, 304}));
    EXPECT_EQ(EntryBytes(fn.f[0]), before);
    // Created anew, it starts with nothing queued.
    ASSERT_EQ(MH_CreateHook(fn.Target(0), reinterpret_cast<void*>(&DetourA),
                            reinterpret_cast<void**>(&Trampolines[0])),
              MH_OK);
    EXPECT_EQ(MH_ApplyQueued(), MH_OK);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 204, 304}));
}

// A queued change is applied as MH_EnableHook applies it: under a freeze, so a thread calling
// the targets all the while only ever sees each function whole, unhooked or hooked.
TEST_F(EngineQueue, ApplyingWhileAnotherThreadCallsTheTargets) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long long> calls{0};
    std::thread caller([&] {
        // Each function has two legal answers, for example 4 or 204 for the second. Anything else
        // would mean that a call ran through a half-written entry or into the wrong detour.
        const int hooked[3] = {104, 204, 304};
        while (!stop) {
            for (int i = 0; i < 3; ++i) {
                const int result = fn.f[i](1);
                if (result != 4 && result != hooked[i]) {
                    ++wrong;
                }
            }
            ++calls;
        }
    });
    // Waits for one full pass of the caller, so that the first change already meets a thread at
    // work in the targets.
    while (calls.load() == 0) {
        Sleep(1);
    }
    // Even rounds enable and odd rounds disable; round 19 is the last, so the test ends with all
    // three hooks off.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(round % 2 ? MH_QueueDisableHook(MH_ALL_HOOKS) : MH_QueueEnableHook(MH_ALL_HOOKS),
                  MH_OK);
        ASSERT_EQ(MH_ApplyQueued(), MH_OK);
    }
    stop = true;
    caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Results(), (std::array<int, 3>{4, 4, 4}));
}

// Filled by the creation calls below. The detour must go through it, since calling
// GetSystemMetrics by name while the hook is enabled would lead back into the detour without end.
int (*SystemMetrics)(int) = nullptr;
int MetricsDetour(int index) {
    return SystemMetrics(index) + 1;
}

TEST(EngineApi, CreateHookApiFindsAnExportOfALoadedModule) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    // Read before the hook exists, as the base for the comparison: width + 1 while hooked, width
    // again after removal.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    ASSERT_EQ(
        MH_CreateHookApi(L"user32.dll", "GetSystemMetrics", reinterpret_cast<void*>(&MetricsDetour),
                         reinterpret_cast<void**>(&SystemMetrics)),
        MH_OK);
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(&GetSystemMetrics)), MH_OK);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width + 1);
    EXPECT_EQ(MH_RemoveHook(reinterpret_cast<void*>(&GetSystemMetrics)), MH_OK);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

TEST(EngineApi, CreateHookApiExAlsoAnswersTheTarget) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    const int width = GetSystemMetrics(SM_CXSCREEN);
    void* target = nullptr;
    ASSERT_EQ(MH_CreateHookApiEx(L"user32.dll", "GetSystemMetrics",
                                 reinterpret_cast<void*>(&MetricsDetour),
                                 reinterpret_cast<void**>(&SystemMetrics), &target),
              MH_OK);
    // The address handed out has to be the export's own, because enabling and removing find the
    // hook by it.
    EXPECT_EQ(target, reinterpret_cast<void*>(
                          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetrics")));
    ASSERT_EQ(MH_EnableHook(target), MH_OK);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width + 1);
    EXPECT_EQ(MH_RemoveHook(target), MH_OK);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
    // The target's address may be left unasked.
    ASSERT_EQ(MH_CreateHookApiEx(L"user32.dll", "GetSystemMetrics",
                                 reinterpret_cast<void*>(&MetricsDetour), nullptr, nullptr),
              MH_OK);
    // The creation just above gave no address back, but it names the same export, so the target
    // from the first call still identifies the hook.
    EXPECT_EQ(MH_RemoveHook(target), MH_OK);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// While another engine copy holds the process-wide mutex, no operation of ours patches.
TEST(EngineApi, OperationsWaitForTheProcessWideMutex) {
    Functions fn;
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(fn.Target(0), reinterpret_cast<void*>(&DetourA),
                            reinterpret_cast<void**>(&Trampolines[0])),
              MH_OK);
    // Manual-reset events that start unsignalled: held reports that the mutex is taken, release
    // tells its owner to let go.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A separate thread plays the other engine copy, because a mutex belongs to a thread: the
    // owner could take it again without waiting, and only the owner can release it.
    std::thread other([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName().c_str());
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    // The enabler starts after the mutex is certainly taken; otherwise it could get in first and
    // the test would prove nothing.
    WaitForSingleObject(held, INFINITE);
    std::atomic<bool> done{false};
    std::thread enabler([&] {
        MH_EnableHook(fn.Target(0));
        done = true;
    });
    // A fixed pause gives the enabler time to go wrong. On a slow machine it could miss an early
    // patch, but it cannot make a correctly waiting engine fail.
    Sleep(200);
    EXPECT_FALSE(done.load()) << "enabled while the mutex was held elsewhere";
    EXPECT_EQ(fn.f[0](1), 4);
    // The release has to come before the joins, since the enabler is waiting for this mutex and
    // would not end.
    SetEvent(release);
    enabler.join();
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(fn.f[0](1), 104);
    CloseHandle(held);
    CloseHandle(release);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// A hook whose target's module has been unloaded since: enabling it answers a status, reads and
// writes nothing there, and leaves every thread running and every lock free.
class UnloadedTarget : public ::testing::TestWithParam<bool> {};

// Has to stay at 0: the unloaded function is not called, so a count would mean that something
// entered the detour unexpectedly.
int UnloadCalls = 0;
int UnloadDetour(int x) {
    ++UnloadCalls;
    return x;
}

TEST_P(UnloadedTarget, EnablingAnswersAStatusAndFreezesNothing) {
    const bool all = GetParam();
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path);
    // Keeps the folder of the test program, separator included, and appends the DLL's name, so the
    // result does not depend on the current directory. With no separator found, npos + 1 wraps to
    // 0 and the bare name is left.
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"engine_unload.dll";
    HMODULE module = LoadLibraryW(file.c_str());
    ASSERT_NE(module, nullptr);
    void* target = reinterpret_cast<void*>(GetProcAddress(module, "UnloadTarget"));
    ASSERT_NE(target, nullptr);

    Functions fn;
    ASSERT_EQ(MH_Initialize(), MH_OK);
    void* trampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(target, reinterpret_cast<void*>(&UnloadDetour), &trampoline), MH_OK);
    ASSERT_EQ(MH_CreateHook(fn.Target(0), reinterpret_cast<void*>(&DetourA),
                            reinterpret_cast<void**>(&Trampolines[0])),
              MH_OK);
    // Gives back the reference taken above while the engine still has a hook recorded for the
    // module. The query that follows makes sure the code is really gone, as another reference
    // would keep it mapped.
    ASSERT_TRUE(FreeLibrary(module));
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(target, &info, sizeof(info)));
    ASSERT_NE(info.State, static_cast<DWORD>(MEM_COMMIT)) << "the module's code is gone";

    std::atomic<bool> stop{false};
    std::atomic<long long> progress{0};
    // The worker takes no lock and waits for nothing, so if its counter stands still for long, the
    // thread itself is not running.
    std::thread worker([&] {
        while (!stop) {
            progress.fetch_add(1);
        }
    });
    while (progress.load() == 0) {
        Sleep(1);
    }

    // Both variants answer the same status because of the missing target. With MH_ALL_HOOKS the
    // hook on the remaining function is enabled all the same, as the checks below show.
    EXPECT_EQ(MH_EnableHook(all ? MH_ALL_HOOKS : target), MH_ERROR_NOT_EXECUTABLE);
    // Every thread runs again: the worker moves on within a bound that only a thread left
    // suspended misses (a loaded machine may not run it within a few milliseconds).
    const long long before = progress.load();
    bool advanced = false;
    // Up to 1000 pauses of 10 ms, about ten seconds at worst, and it ends as soon as the counter
    // has moved.
    for (int waited = 0; waited < 10000 && !advanced; waited += 10) {
        Sleep(10);
        advanced = progress.load() > before;
    }
    EXPECT_TRUE(advanced) << "a thread was left suspended";
    // The process-wide mutex is free: another thread takes it at once.
    std::thread([] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, MutexName().c_str());
        ASSERT_NE(mutex, nullptr);
        // A timeout of zero does not wait: a mutex still held gives WAIT_TIMEOUT and one left by
        // an ended thread gives WAIT_ABANDONED, and both fail here.
        EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }).join();
    // And the engine's own lock: another thread's call completes.
    MH_STATUS other = MH_UNKNOWN;
    // Done from another thread, because a lock that its owner may enter again would not show up as
    // held on this one. If the lock were still taken, the join would not return.
    std::thread([&] { other = MH_DisableHook(fn.Target(0)); }).join();
    if (all) {
        EXPECT_EQ(other, MH_OK) << "the other hook was enabled by the same call";
        EXPECT_EQ(fn.f[0](1), 4);
    } else {
        // Here the failed call named the unloaded target alone, so the hook on target 0 was not
        // enabled and has nothing to disable.
        EXPECT_EQ(other, MH_ERROR_DISABLED);
    }
    stop = true;
    worker.join();
    EXPECT_EQ(UnloadCalls, 0);
    // The hook's record outlives the module and can still be removed by its old address, although
    // no code is left there to restore.
    EXPECT_EQ(MH_RemoveHook(target), MH_OK);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

INSTANTIATE_TEST_SUITE_P(Enable, UnloadedTarget, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AllHooks" : "ThatHook");
                         });

// A target whose memory no longer holds readable code when the hook is enabled: a status, and
// nothing written there.
struct ChangedTarget {
    const char* name;
    // Set on the whole buffer between creating the hook and enabling it, so the target is valid at
    // creation and changed afterwards.
    DWORD protection;
    MH_STATUS expected;
};

// The first two protections take away execution. PAGE_EXECUTE keeps it but grants no read access,
// and for that the expected status is a different one.
const ChangedTarget ChangedTargets[] = {
    {"ReadWrite", PAGE_READWRITE, MH_ERROR_NOT_EXECUTABLE},
    {"NoAccess", PAGE_NOACCESS, MH_ERROR_NOT_EXECUTABLE},
    {"ExecuteOnly", PAGE_EXECUTE, MH_ERROR_MEMORY_PROTECT},
};

class EngineChangedTarget : public ::testing::TestWithParam<ChangedTarget> {};

TEST_P(EngineChangedTarget, EnablingAnswersAStatusAndWritesNothing) {
    Functions fn;
    const auto before = EntryBytes(fn.f[0]);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(fn.Target(0), reinterpret_cast<void*>(&DetourA),
                            reinterpret_cast<void**>(&Trampolines[0])),
              MH_OK);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(fn.code.At(0), CodeBuffer::Size, GetParam().protection, &old));
    EXPECT_EQ(MH_EnableHook(fn.Target(0)), GetParam().expected);
    // The old protection has to be back before the entry is read or called; with PAGE_NOACCESS
    // still set, the comparison itself would fault.
    ASSERT_TRUE(VirtualProtect(fn.code.At(0), CodeBuffer::Size, old, &old));
    EXPECT_EQ(EntryBytes(fn.f[0]), before);
    EXPECT_EQ(fn.f[0](2), 7);
    // A failed enable must leave the hook recorded as disabled, or uninitialising might try to
    // restore an entry that was not patched.
    EXPECT_EQ(MH_DisableHook(fn.Target(0)), MH_ERROR_DISABLED);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineChangedTarget, ::testing::ValuesIn(ChangedTargets),
                         [](const ::testing::TestParamInfo<ChangedTarget>& info) {
                             return info.param.name;
                         });

}  // namespace
