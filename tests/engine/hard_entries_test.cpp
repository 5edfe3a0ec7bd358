// Entries whose later code or operands lead back into the bytes a hook moves, each placed near
// the detour and far from it: the engine either hooks them so that they behave as before, or
// refuses them with a status and leaves them untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "code_buffer.h"
#include "hook_engine.h"

using engine_test::CodeBuffer;
using engine_test::EntryBytes;

namespace {

using Fn = uint64_t(uint64_t);

Fn* Trampoline = nullptr;
int DetourCalls = 0;

uint64_t Detour(uint64_t x) {
    ++DetourCalls;
    return Trampoline(x) + 1000;
}

// Calls fn(x) with every register a call must keep set to a pattern, and reports what the
// registers held afterwards: rbx, rbp, rsi, rdi, r12-r15, then rsp after and before the call.
//   push rbx, rbp, rsi, rdi, r12-r15; sub rsp,0x28; mov [rsp+0x20],r8; mov rax,rcx; mov rcx,rdx
//   mov [r8+0x48],rsp; mov rbx..r15,pattern; call rax; mov r8,[rsp+0x20]
//   mov [r8+0..0x38],rbx..r15; mov [r8+0x40],rsp; add rsp,0x28; pop r15..rbx; ret
using HarnessFn = uint64_t(Fn*, uint64_t, uint64_t*);
constexpr int KeptRegisters = 8;

uint64_t Pattern(int i) {
    return 0x5EED000000000000ull + 0x0101010101ull * static_cast<uint64_t>(i + 1);
}

class Harness {
public:
    Harness() {
        size_t at = 0;
        auto put = [&](std::initializer_list<uint8_t> bytes) {
            code_.Put(at, bytes);
            at += bytes.size();
        };
        put({0x53, 0x55, 0x56, 0x57, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57});
        put({0x48, 0x83, 0xEC, 0x28, 0x4C, 0x89, 0x44, 0x24, 0x20, 0x48, 0x89, 0xC8, 0x48, 0x89,
             0xD1, 0x49, 0x89, 0x60, 0x48});
        const uint8_t loads[KeptRegisters][2] = {{0x48, 0xBB}, {0x48, 0xBD}, {0x48, 0xBE},
                                                 {0x48, 0xBF}, {0x49, 0xBC}, {0x49, 0xBD},
                                                 {0x49, 0xBE}, {0x49, 0xBF}};
        for (int i = 0; i < KeptRegisters; ++i) {
            put({loads[i][0], loads[i][1]});
            code_.Put64(at, Pattern(i));
            at += 8;
        }
        put({0xFF, 0xD0, 0x4C, 0x8B, 0x44, 0x24, 0x20});
        put({0x49, 0x89, 0x18, 0x49, 0x89, 0x68, 0x08, 0x49, 0x89, 0x70, 0x10, 0x49,
             0x89, 0x78, 0x18, 0x4D, 0x89, 0x60, 0x20, 0x4D, 0x89, 0x68, 0x28, 0x4D,
             0x89, 0x70, 0x30, 0x4D, 0x89, 0x78, 0x38, 0x49, 0x89, 0x60, 0x40});
        put({0x48, 0x83, 0xC4, 0x28, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5F, 0x5E,
             0x5D, 0x5B, 0xC3});
        sealed_ = code_.Seal();
    }
    bool Sealed() const { return sealed_; }

    // fn(x), with a failure for each register the call did not keep.
    uint64_t Call(Fn* fn, uint64_t x, const std::string& what) const {
        uint64_t out[KeptRegisters + 2] = {};
        const uint64_t result = code_.Function<HarnessFn>()(fn, x, out);
        for (int i = 0; i < KeptRegisters; ++i) {
            EXPECT_EQ(out[i], Pattern(i)) << what << ": kept register " << i << ", input " << x;
        }
        EXPECT_EQ(out[KeptRegisters], out[KeptRegisters + 1]) << what << ": rsp, input " << x;
        return result;
    }

private:
    CodeBuffer code_;
    bool sealed_ = false;
};

struct HardEntry {
    const char* name;
    void (*assemble)(CodeBuffer&);  // the function at offset 0
    // What the function answers, given its own address.
    uint64_t (*plain)(uint64_t x, uint64_t entry);
    MH_STATUS status;  // MH_OK: hooked, and it must behave as before
    // Through the hook, and the detour's calls per call; null: plain + 1000, and one call.
    uint64_t (*hooked)(uint64_t x, uint64_t entry);
    int (*calls)(uint64_t x);
};

// xor eax,eax; L: add eax,ecx; dec ecx; jnz L; ret   -- the jnz lands on the add, the third
// byte, inside the entry's jump
void LoopIntoThePatchedBytes(CodeBuffer& code) {
    code.Put(0, {0x31, 0xC0, 0x01, 0xC8, 0xFF, 0xC9, 0x75, 0xFA, 0xC3});
}

// L: sub rcx,3; nop; nop; jg L; lea rax,[rcx+3]; ret   -- the jg goes back to the entry
void LoopToTheEntry(CodeBuffer& code) {
    code.Put(0, {0x48, 0x83, 0xE9, 0x03, 0x90, 0x90, 0x7F, 0xF8, 0x48, 0x8D, 0x41, 0x03, 0xC3});
}

// mov rax,[rip-7]; ret   -- reads its own first eight bytes
void ReadOfItsOwnEntry(CodeBuffer& code) {
    code.Put(0, {0x48, 0x8B, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0xC3});
}

// xor eax,eax; test ecx,ecx; jnz M; ret; M: add eax,ecx; dec ecx; jnz (the test); ret  -- the
// loop back into the patched bytes stands after an early return
void LoopIntoThePatchedBytesAfterAReturn(CodeBuffer& code) {
    code.Put(0,
             {0x31, 0xC0, 0x85, 0xC9, 0x75, 0x01, 0xC3, 0x01, 0xC8, 0xFF, 0xC9, 0x75, 0xF5, 0xC3});
}

// mov eax,[rip-4]; ret   -- reads bytes 2 to 5 of itself
void ReadOfThePatchedBytesInPart(CodeBuffer& code) {
    code.Put(0, {0x8B, 0x05, 0xFC, 0xFF, 0xFF, 0xFF, 0xC3});
}

// lea rax,[rip-7]; ret   -- its own address, computed, not read
void AddressOfItsOwnEntry(CodeBuffer& code) {
    code.Put(0, {0x48, 0x8D, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0xC3});
}

// xor eax,eax; nop3; L: add eax,ecx; dec ecx; jnz L; ret   -- the loop begins right after the
// moved bytes
void LoopAfterThePatchedBytes(CodeBuffer& code) {
    code.Put(0, {0x31, 0xC0, 0x0F, 0x1F, 0x00, 0x01, 0xC8, 0xFF, 0xC9, 0x75, 0xFA, 0xC3});
}

// f(n) = n ? f(n-1) + 2 : 0, calling its own entry:
//   test ecx,ecx; jnz M; xor eax,eax; ret; M: sub rsp,0x28; dec ecx; call (the entry);
//   add eax,2; add rsp,0x28; ret
void RecursiveCallOfTheEntry(CodeBuffer& code) {
    code.Put(0, {0x85, 0xC9, 0x75, 0x03, 0x31, 0xC0, 0xC3, 0x48, 0x83, 0xEC, 0x28, 0xFF, 0xC9,
                 0xE8, 0xEE, 0xFF, 0xFF, 0xFF, 0x83, 0xC0, 0x02, 0x48, 0x83, 0xC4, 0x28, 0xC3});
}

// g(n) at the third byte adds n to eax by calling itself: xor eax,eax; G: test ecx,ecx; jz R;
// dec ecx; call G; inc eax; R: ret   -- the call lands inside the entry's jump
void CallIntoThePatchedBytes(CodeBuffer& code) {
    code.Put(0, {0x31, 0xC0, 0x85, 0xC9, 0x74, 0x09, 0xFF, 0xC9, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF,
                 0xC0, 0xC3});
}

// movups xmm0,[rip-7]; movq rax,xmm0; ret   -- a 16-byte read of its own entry: larger than the
// reads the engine points at its copy of the entry
void LargeReadOfItsOwnEntry(CodeBuffer& code) {
    code.Put(0, {0x0F, 0x10, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0x66, 0x48, 0x0F, 0x7E, 0xC0, 0xC3});
}

// mov eax,1000; movzx ecx,byte [rip-11]; add eax,ecx; ret   -- after the moved bytes, a read of
// the entry's second byte (the mov's 0xE8): the jump would stand there
void LaterReadOfTheEntry(CodeBuffer& code) {
    code.Put(0, {0xB8, 0xE8, 0x03, 0x00, 0x00, 0x0F, 0xB6, 0x0D, 0xF5, 0xFF, 0xFF, 0xFF, 0x01, 0xC8,
                 0xC3});
}

// mov eax,1000; add eax,[rip-11]; ret   -- after the moved bytes, a small read of the entry
void LaterSmallReadOfTheEntry(CodeBuffer& code) {
    code.Put(0, {0xB8, 0xE8, 0x03, 0x00, 0x00, 0x03, 0x05, 0xF5, 0xFF, 0xFF, 0xFF, 0xC3});
}

// mov eax,1000; movzx ecx,byte [rip-7]; add eax,ecx; ret   -- after the moved bytes, a read of
// the first byte past the patched ones (the movzx's 0x0F), which the hook leaves as it was
void LaterReadPastThePatchedBytes(CodeBuffer& code) {
    code.Put(0, {0xB8, 0xE8, 0x03, 0x00, 0x00, 0x0F, 0xB6, 0x0D, 0xF9, 0xFF, 0xFF, 0xFF, 0x01, 0xC8,
                 0xC3});
}

// mov eax,1000; lea rax,[rip-12]; ret   -- after the moved bytes, the entry's address computed
void LaterAddressOfTheEntry(CodeBuffer& code) {
    code.Put(0, {0xB8, 0xE8, 0x03, 0x00, 0x00, 0x48, 0x8D, 0x05, 0xF4, 0xFF, 0xFF, 0xFF, 0xC3});
}

uint64_t Sum(uint64_t x, uint64_t) {
    return x * (x + 1) / 2;
}

const HardEntry Entries[] = {
    {"LoopIntoThePatchedBytes", LoopIntoThePatchedBytes, Sum, MH_ERROR_UNSUPPORTED_FUNCTION,
     nullptr, nullptr},
    {"LoopToTheEntry", LoopToTheEntry, [](uint64_t x, uint64_t) { return (x - 1) % 3 + 1; },
     MH_ERROR_UNSUPPORTED_FUNCTION, nullptr, nullptr},
    {"ReadOfItsOwnEntry", ReadOfItsOwnEntry,
     [](uint64_t, uint64_t) -> uint64_t { return 0xC3FFFFFFF9058B48ull; }, MH_OK, nullptr, nullptr},
    {"LoopIntoThePatchedBytesAfterAReturn", LoopIntoThePatchedBytesAfterAReturn, Sum,
     MH_ERROR_UNSUPPORTED_FUNCTION, nullptr, nullptr},
    {"CallIntoThePatchedBytes", CallIntoThePatchedBytes, [](uint64_t x, uint64_t) { return x; },
     MH_ERROR_UNSUPPORTED_FUNCTION, nullptr, nullptr},
    {"LargeReadOfItsOwnEntry", LargeReadOfItsOwnEntry,
     [](uint64_t, uint64_t) -> uint64_t { return 0x66FFFFFFF905100Full; },
     MH_ERROR_UNSUPPORTED_FUNCTION, nullptr, nullptr},
    {"ReadOfThePatchedBytesInPart", ReadOfThePatchedBytesInPart,
     [](uint64_t, uint64_t) -> uint64_t { return 0xFFFFFFFCull; }, MH_OK, nullptr, nullptr},
    {"AddressOfItsOwnEntry", AddressOfItsOwnEntry, [](uint64_t, uint64_t entry) { return entry; },
     MH_OK, nullptr, nullptr},
    {"LoopAfterThePatchedBytes", LoopAfterThePatchedBytes, Sum, MH_OK, nullptr, nullptr},
    {"LaterReadOfTheEntry", LaterReadOfTheEntry,
     [](uint64_t, uint64_t) -> uint64_t { return 1232; }, MH_ERROR_UNSUPPORTED_FUNCTION, nullptr,
     nullptr},
    {"LaterSmallReadOfTheEntry", LaterSmallReadOfTheEntry,
     [](uint64_t, uint64_t) -> uint64_t { return 1000 + 0x0003E8B8; },
     MH_ERROR_UNSUPPORTED_FUNCTION, nullptr, nullptr},
    {"LaterReadPastThePatchedBytes", LaterReadPastThePatchedBytes,
     [](uint64_t, uint64_t) -> uint64_t { return 1015; }, MH_OK, nullptr, nullptr},
    {"LaterAddressOfTheEntry", LaterAddressOfTheEntry,
     [](uint64_t, uint64_t entry) { return entry; }, MH_OK, nullptr, nullptr},
    {"RecursiveCallOfTheEntry", RecursiveCallOfTheEntry, [](uint64_t x, uint64_t) { return 2 * x; },
     MH_OK,
     // Each level of the recursion goes through the hook.
     [](uint64_t x, uint64_t) { return 1000 * (x + 1) + 2 * x; },
     [](uint64_t x) { return static_cast<int>(x) + 1; }},
};

// How far the target stands from the detour: within reach of a rel32, or beyond 4 GiB.
struct Placement {
    const char* name;
    int64_t distance;
};
const Placement Placements[] = {{"Near", -(int64_t{256} << 20)}, {"Far", int64_t{16} << 30}};

class HardEntries : public ::testing::TestWithParam<std::tuple<HardEntry, Placement>> {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
};

TEST_P(HardEntries, HookedToBehaveAsBeforeOrRefusedUntouched) {
    const HardEntry& entry = std::get<0>(GetParam());
    const Placement& placement = std::get<1>(GetParam());
    const Harness harness;
    ASSERT_TRUE(harness.Sealed());
    const auto detour = reinterpret_cast<const uint8_t*>(&Detour);
    CodeBuffer code(detour, placement.distance);
    ASSERT_NE(code.At(0), nullptr) << "no free memory at that distance";
    const int64_t distance = code.At(0) - detour;
    if (placement.distance > 0) {
        ASSERT_GT(distance, int64_t{4} << 30);
    } else {
        ASSERT_LT(-distance, int64_t{1} << 30);
    }
    entry.assemble(code);
    ASSERT_TRUE(code.Seal());
    Fn* target = code.Function<Fn>();
    const auto address = reinterpret_cast<uint64_t>(target);
    const auto before = EntryBytes(target);
    const uint64_t inputs[] = {1, 3, 10, 11};
    for (uint64_t x : inputs) {
        ASSERT_EQ(harness.Call(target, x, "unhooked"), entry.plain(x, address)) << "the fixture";
    }

    void* trampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&Detour),
                            &trampoline),
              entry.status);
    if (entry.status != MH_OK) {
        EXPECT_EQ(trampoline, nullptr);
        EXPECT_EQ(EntryBytes(target), before);
        EXPECT_EQ(MH_EnableHook(reinterpret_cast<void*>(target)), MH_ERROR_NOT_CREATED);
        for (uint64_t x : inputs) {
            EXPECT_EQ(harness.Call(target, x, "refused"), entry.plain(x, address));
        }
        return;
    }
    Trampoline = reinterpret_cast<Fn*>(trampoline);
    for (uint64_t x : inputs) {
        EXPECT_EQ(harness.Call(Trampoline, x, "trampoline"), entry.plain(x, address))
            << "trampoline, input " << x;
    }

    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(target)), MH_OK);
    for (uint64_t x : inputs) {
        DetourCalls = 0;
        const uint64_t expected =
            entry.hooked ? entry.hooked(x, address) : entry.plain(x, address) + 1000;
        EXPECT_EQ(harness.Call(target, x, "hooked"), expected) << "hooked, input " << x;
        EXPECT_EQ(DetourCalls, entry.calls ? entry.calls(x) : 1) << "hooked, input " << x;
    }

    ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(target)), MH_OK);
    EXPECT_EQ(EntryBytes(target), before) << "the original bytes are back";
    DetourCalls = 0;
    for (uint64_t x : inputs) {
        EXPECT_EQ(harness.Call(target, x, "disabled"), entry.plain(x, address));
    }
    EXPECT_EQ(DetourCalls, 0);
    ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(target)), MH_OK);
    EXPECT_EQ(EntryBytes(target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HardEntries,
    ::testing::Combine(::testing::ValuesIn(Entries), ::testing::ValuesIn(Placements)),
    [](const ::testing::TestParamInfo<std::tuple<HardEntry, Placement>>& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

}  // namespace
