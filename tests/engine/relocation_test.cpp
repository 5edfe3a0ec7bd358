// Trampolines of hand-assembled entries: each relocated form must compute what the original did.
#include <gtest/gtest.h>

#include "code_buffer.h"
#include "hook_engine.h"

using engine_test::CodeBuffer;
using engine_test::EntryBytes;

namespace {

using IntFn = int(int);

IntFn* Trampoline = nullptr;
int DetourCalls = 0;

int Detour(int x) {
    ++DetourCalls;
    return Trampoline(x) + 1000;
}

struct RelocationCase {
    const char* name;
    void (*assemble)(CodeBuffer&);  // the function at offset 0
    int (*expected)(int);           // what it computes; null when the engine must refuse it
    MH_STATUS status;
};

// mov eax,[rip+disp32]; add eax,ecx; ret   -- the dword at 0x100 is 40
void RipRelativeLoad(CodeBuffer& code) {
    code.Put(0, {0x8B, 0x05});
    code.Put32(2, 0x100 - 6);
    code.Put(6, {0x01, 0xC8, 0xC3});
    code.Put32(0x100, 40);
}

// test ecx,ecx; jz +6; mov eax,1; ret; mov eax,2; ret
void JccRel8(CodeBuffer& code) {
    code.Put(0, {0x85, 0xC9, 0x74, 0x06, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0xB8, 0x02, 0x00, 0x00,
                 0x00, 0xC3});
}

// test ecx,ecx; jnz rel32 +6; mov eax,1; ret; mov eax,2; ret
void JccRel32(CodeBuffer& code) {
    code.Put(0, {0x85, 0xC9, 0x0F, 0x85, 0x06, 0x00, 0x00, 0x00, 0xB8, 0x01,
                 0x00, 0x00, 0x00, 0xC3, 0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3});
}

// call rel32 (lea eax,[rcx+rcx]; ret at 0x40); add eax,3; ret
void CallRel32(CodeBuffer& code) {
    code.Put(0, {0xE8});
    code.Put32(1, 0x40 - 5);
    code.Put(5, {0x83, 0xC0, 0x03, 0xC3});
    code.Put(0x40, {0x8D, 0x04, 0x09, 0xC3});
}

// xor eax,eax; jmp short +3 (over int3 padding); lea eax,[rcx+7]; ret
void ShortJmp(CodeBuffer& code) {
    code.Put(0, {0x31, 0xC0, 0xEB, 0x03, 0xCC, 0xCC, 0xCC, 0x8D, 0x41, 0x07, 0xC3});
}

// lea eax,[rcx+5]; ret; then int3 padding
void ShortThenInt3(CodeBuffer& code) {
    code.Put(0, {0x8D, 0x41, 0x05, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC});
}

// lea eax,[rcx+5]; ret; then a one-byte nop and a multi-byte nop
void ShortThenNops(CodeBuffer& code) {
    code.Put(0, {0x8D, 0x41, 0x05, 0xC3, 0x90, 0x0F, 0x1F, 0x00, 0xCC});
}

// mov eax,ecx; ret; push rbp (the next function): nothing to overwrite
void TooShort(CodeBuffer& code) {
    code.Put(0, {0x89, 0xC8, 0xC3, 0x55, 0x48, 0x89, 0xE5, 0x5D, 0xC3});
}

// xor eax,eax; loop -2 ...
void Loop(CodeBuffer& code) {
    code.Put(0, {0x31, 0xC0, 0xE2, 0xFE, 0x8D, 0x41, 0x05, 0xC3});
}

// jrcxz +1; ret; lea eax,[rcx+5]; ret
void Jrcxz(CodeBuffer& code) {
    code.Put(0, {0xE3, 0x01, 0xC3, 0x8D, 0x41, 0x05, 0xC3});
}

// jmp rel32 to lea eax,[rcx+9]; ret at 0x40 (an entry already hooked, or a stub)
void EntryJmpRel32(CodeBuffer& code) {
    code.Put(0, {0xE9});
    code.Put32(1, 0x40 - 5);
    code.Put(0x40, {0x8D, 0x41, 0x09, 0xC3});
}

// jmp [rip+disp32] through a pointer at 0x80 to lea eax,[rcx+9]; ret at 0x40 (an import stub)
void EntryJmpIndirect(CodeBuffer& code) {
    code.Put(0, {0xFF, 0x25});
    code.Put32(2, 0x80 - 6);
    code.Put(0x40, {0x8D, 0x41, 0x09, 0xC3});
    code.Put64(0x80, reinterpret_cast<uint64_t>(code.At(0x40)));
}

// jz into the middle of the copied mov: cannot be mapped
void BranchIntoCopiedBytes(CodeBuffer& code) {
    code.Put(0, {0x85, 0xC9, 0x74, 0xFD, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
}

const RelocationCase Cases[] = {
    {"RipRelativeLoad", RipRelativeLoad, [](int x) { return 40 + x; }, MH_OK},
    {"JccRel8", JccRel8, [](int x) { return x ? 1 : 2; }, MH_OK},
    {"JccRel32", JccRel32, [](int x) { return x ? 2 : 1; }, MH_OK},
    {"CallRel32", CallRel32, [](int x) { return 2 * x + 3; }, MH_OK},
    {"ShortJmp", ShortJmp, [](int x) { return x + 7; }, MH_OK},
    {"ShortThenInt3", ShortThenInt3, [](int x) { return x + 5; }, MH_OK},
    {"ShortThenNops", ShortThenNops, [](int x) { return x + 5; }, MH_OK},
    {"EntryJmpRel32", EntryJmpRel32, [](int x) { return x + 9; }, MH_OK},
    {"EntryJmpIndirect", EntryJmpIndirect, [](int x) { return x + 9; }, MH_OK},
    {"TooShort", TooShort, nullptr, MH_ERROR_UNSUPPORTED_FUNCTION},
    {"Loop", Loop, nullptr, MH_ERROR_UNSUPPORTED_FUNCTION},
    {"Jrcxz", Jrcxz, nullptr, MH_ERROR_UNSUPPORTED_FUNCTION},
    {"BranchIntoCopiedBytes", BranchIntoCopiedBytes, nullptr, MH_ERROR_UNSUPPORTED_FUNCTION},
};

class Relocation : public ::testing::TestWithParam<RelocationCase> {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
};

TEST_P(Relocation, TrampolineComputesWhatTheTargetDid) {
    const RelocationCase& c = GetParam();
    CodeBuffer code;
    c.assemble(code);
    ASSERT_TRUE(code.Seal());
    IntFn* target = code.Function<IntFn>();
    const auto before = EntryBytes(target);
    const int inputs[] = {0, 1, 5, -3};

    void* trampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&Detour),
                            &trampoline),
              c.status)
        << MH_StatusToString(c.status);
    if (c.status != MH_OK) {
        EXPECT_EQ(trampoline, nullptr);
        EXPECT_EQ(EntryBytes(target), before);
        EXPECT_EQ(MH_EnableHook(reinterpret_cast<void*>(target)), MH_ERROR_NOT_CREATED);
        return;
    }
    Trampoline = reinterpret_cast<IntFn*>(trampoline);
    EXPECT_EQ(EntryBytes(target), before) << "a created hook is inactive";
    for (int x : inputs) {
        EXPECT_EQ(Trampoline(x), c.expected(x)) << "trampoline, input " << x;
    }

    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(target)), MH_OK);
    DetourCalls = 0;
    for (int x : inputs) {
        EXPECT_EQ(target(x), c.expected(x) + 1000) << "hooked, input " << x;
    }
    EXPECT_EQ(DetourCalls, 4);

    ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(target)), MH_OK);
    DetourCalls = 0;
    for (int x : inputs) {
        EXPECT_EQ(target(x), c.expected(x)) << "disabled, input " << x;
    }
    EXPECT_EQ(DetourCalls, 0);

    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(target)), MH_OK);
    ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(target)), MH_OK);
    EXPECT_EQ(EntryBytes(target), before);
    for (int x : inputs) {
        EXPECT_EQ(target(x), c.expected(x)) << "removed, input " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, Relocation, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<RelocationCase>& info) {
                             return info.param.name;
                         });

}  // namespace
