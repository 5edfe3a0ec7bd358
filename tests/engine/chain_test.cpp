// Two copies of the engine, in two DLLs, hooking the same function: both detours run,
// chained, and removing them in either order leaves a working function.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "code_buffer.h"
#include "hook_engine.h"

using engine_test::CodeBuffer;
using engine_test::EntryBytes;

namespace {

using IntFn = int(int);

struct Copy {
    HMODULE module = nullptr;
    int (*install)(void*) = nullptr;
    int (*enable)() = nullptr;
    int (*disable)() = nullptr;
    int (*remove)() = nullptr;
    LONG (*calls)() = nullptr;

    explicit Copy(const wchar_t* name) {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path);
        file = file.substr(0, file.find_last_of(L"\\/") + 1) + name;
        module = LoadLibraryW(file.c_str());
        if (!module) {
            return;
        }
        install = Get<int (*)(void*)>("ChainInstall");
        enable = Get<int (*)()>("ChainEnable");
        disable = Get<int (*)()>("ChainDisable");
        remove = Get<int (*)()>("ChainRemove");
        calls = Get<LONG (*)()>("ChainCalls");
    }
    ~Copy() {
        if (module) {
            FreeLibrary(module);
        }
    }
    template <typename Fn>
    Fn Get(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

// sub rsp,0x28; lea eax,[rcx+7]; add rsp,0x28; ret
void AssembleTarget(CodeBuffer& code) {
    code.Put(0, {0x48, 0x83, 0xEC, 0x28, 0x8D, 0x41, 0x07, 0x48, 0x83, 0xC4, 0x28, 0xC3});
}

class TwoEngines : public ::testing::TestWithParam<bool> {};

TEST_P(TwoEngines, ChainAndRemoveInEitherOrder) {
    const bool firstRemovedFirst = GetParam();
    CodeBuffer code;
    AssembleTarget(code);
    ASSERT_TRUE(code.Seal());
    IntFn* target = code.Function<IntFn>();
    const auto original = EntryBytes(target);
    {
        Copy a(L"engine_chain_a.dll");
        Copy b(L"engine_chain_b.dll");
        ASSERT_TRUE(a.install && b.install);

        ASSERT_EQ(a.install(reinterpret_cast<void*>(target)), MH_OK);
        EXPECT_EQ(target(1), 108);
        ASSERT_EQ(b.install(reinterpret_cast<void*>(target)), MH_OK)
            << "hooked on top of the other copy";
        a.calls();
        b.calls();
        EXPECT_EQ(target(1), 10108) << "both detours, chained";
        EXPECT_EQ(a.calls(), 1);
        EXPECT_EQ(b.calls(), 1);

        // The lower hook switches off and on under the upper one.
        ASSERT_EQ(a.disable(), MH_OK);
        EXPECT_EQ(target(1), 10008);
        ASSERT_EQ(a.enable(), MH_OK);
        EXPECT_EQ(target(1), 10108);
        // The upper one too.
        ASSERT_EQ(b.disable(), MH_OK);
        EXPECT_EQ(target(1), 108);
        ASSERT_EQ(b.enable(), MH_OK);
        EXPECT_EQ(target(1), 10108);

        if (firstRemovedFirst) {
            ASSERT_EQ(a.remove(), MH_OK);
            EXPECT_EQ(target(1), 10008);
            ASSERT_EQ(b.remove(), MH_OK);
            EXPECT_EQ(target(1), 8);
        } else {
            ASSERT_EQ(b.remove(), MH_OK);
            EXPECT_EQ(target(1), 108);
            ASSERT_EQ(a.remove(), MH_OK);
            EXPECT_EQ(target(1), 8);
            EXPECT_EQ(EntryBytes(target), original)
                << "removed in reverse order: the entry is as it was";
        }
    }
    // Both DLLs are unloaded now: nothing may lead into them any more.
    EXPECT_EQ(target(1), 8);
    EXPECT_EQ(target(-7), 0);
}

// An engine's code memory outlives its sessions but not its module: a DLL that hooked, removed
// its hook, uninitialised and was unloaded leaves none of it mapped.
TEST(EngineModule, UnloadingItLeavesNoCodeMemoryBehind) {
    CodeBuffer code;
    AssembleTarget(code);
    ASSERT_TRUE(code.Seal());
    IntFn* target = code.Function<IntFn>();
    // Only the jump's displacement is kept until the end: an address of the hook's code on this
    // stack would rightly keep its code alive.
    int32_t rel = 0;
    {
        Copy a(L"engine_chain_a.dll");
        ASSERT_TRUE(a.install);
        ASSERT_EQ(a.install(reinterpret_cast<void*>(target)), MH_OK);
        const auto entry = EntryBytes(target);
        ASSERT_EQ(entry[0], 0xE9) << "the entry jumps to the hook's relay";
        std::memcpy(&rel, entry.data() + 1, sizeof(rel));
        EXPECT_EQ(target(1), 108);
        ASSERT_EQ(a.remove(), MH_OK);
        EXPECT_EQ(target(1), 8);
    }
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(code.At(5) + rel, &info, sizeof(info)));
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "the unloaded engine's code block";
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoEngines, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LowerRemovedFirst"
                                                           : "UpperRemovedFirst");
                         });

}  // namespace
