// Hand-picked encodings that matter to the hook engine: prologues, RIP-relative operands,
// relative branches, padding, vector moves. Each is decoded from just before a no-access page,
// whole and cut short, so a read past the bytes offered faults.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder.h"

namespace {

using hook_engine::BranchKind;
using hook_engine::DecodeInstruction;
using hook_engine::Instruction;

// One encoding and what the decoder must report for it. A row names only what differs from a plain
// instruction; a flag left out is still checked, as false. The row for push rbp, one byte, thus
// expects length 1, no branch, no RIP-relative operand and no flag set.
struct Case {
    const char* name;
    // The size doubles as the expected length, so a stray byte at the end would make the row fail.
    std::vector<uint8_t> bytes;  // the instruction, nothing after it
    // Zero can stand for "none" because an opcode and a ModRM byte come before any such
    // displacement. In lea rax, [rip+x] the bytes 48 8D 05 come first, which puts it at 3.
    uint8_t dispOffset = 0;      // non-zero: RIP-relative with the disp32 here
    BranchKind branch = BranchKind::None;
    // Compared for branches only, where it locates the relative target: jne rel32 has the two
    // opcode bytes 0F 85, hence offset 2 and size 4. Rows with an ordinary immediate, such as mov
    // eax, imm32, leave both at zero and claim nothing.
    uint8_t immOffset = 0;
    uint8_t immSize = 0;
    bool isRet = false;
    bool isInt3 = false;
    // Set for 90 and the 0F 1F forms, also with 66 prefixes. F3 90 (pause) and 49 90 (an exchange
    // with r8) share the opcode 90 but must not count.
    bool isNop = false;
    // Covers jumps through memory or a register, near and far. The calls with the same opcode FF
    // leave it false.
    bool isIndirectJmp = false;
};

// Several rows differ only in what sets the length. B8 takes four immediate bytes (5 in all), two
// after 66 (4 in all) and eight after REX.W (10 in all); A1 takes an eight-byte address (9 in
// all), or four bytes after 67 (6 in all). In group 3, test carries an immediate and not has none,
// though both can start with F7.
const Case Cases[] = {
    {.name = "push rbp", .bytes = {0x55}},
    {.name = "push rbx", .bytes = {0x53}},
    {.name = "push r12", .bytes = {0x41, 0x54}},
    {.name = "push r15", .bytes = {0x41, 0x57}},
    {.name = "mov r11, rsp", .bytes = {0x4C, 0x8B, 0xDC}},
    {.name = "sub rsp, imm8", .bytes = {0x48, 0x83, 0xEC, 0x28}},
    {.name = "sub rsp, imm32", .bytes = {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}},
    {.name = "mov [rsp+8], rcx", .bytes = {0x48, 0x89, 0x4C, 0x24, 0x08}},
    {.name = "mov [rsp+0x10], rbx", .bytes = {0x48, 0x89, 0x5C, 0x24, 0x10}},
    {.name = "lea rsp, [rsp+0] (disp32 SIB)",
     .bytes = {0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00}},
    {.name = "mov eax, [disp32] (SIB, no base)",
     .bytes = {0x8B, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00}},
    {.name = "movsxd rcx, eax", .bytes = {0x48, 0x63, 0xC8}},
    {.name = "lea rax, [rip+x]",
     .bytes = {0x48, 0x8D, 0x05, 0x10, 0x20, 0x00, 0x00},
     .dispOffset = 3},
    {.name = "mov rax, [rip+x]",
     .bytes = {0x48, 0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0xFF},
     .dispOffset = 3},
    {.name = "cmp byte [rip+x], imm8 (imm after disp)",
     .bytes = {0x80, 0x3D, 0x10, 0x00, 0x00, 0x00, 0x01},
     .dispOffset = 2},
    {.name = "cmp word [rip+x], imm16",
     .bytes = {0x66, 0x81, 0x3D, 0x10, 0x00, 0x00, 0x00, 0x34, 0x12},
     .dispOffset = 3},
    {.name = "mov qword [rip+x], imm32",
     .bytes = {0x48, 0xC7, 0x05, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
     .dispOffset = 3},
    {.name = "test byte [rip+x], imm8 (group 3)",
     .bytes = {0xF6, 0x05, 0x10, 0x00, 0x00, 0x00, 0x01},
     .dispOffset = 2},
    {.name = "test ecx, imm32", .bytes = {0xF7, 0xC1, 0x00, 0x00, 0x01, 0x00}},
    {.name = "not ecx (group 3, no imm)", .bytes = {0xF7, 0xD1}},
    {.name = "lock cmpxchg [rip+x], ecx",
     .bytes = {0xF0, 0x0F, 0xB1, 0x0D, 0x10, 0x00, 0x00, 0x00},
     .dispOffset = 4},
    {.name = "movdqa xmm0, [rip+x]",
     .bytes = {0x66, 0x0F, 0x6F, 0x05, 0x10, 0x00, 0x00, 0x00},
     .dispOffset = 4},
    {.name = "palignr xmm0, xmm1, 8", .bytes = {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}},
    {.name = "pshufb xmm0, xmm1", .bytes = {0x66, 0x0F, 0x38, 0x00, 0xC1}},
    {.name = "movabs rax, imm64",
     .bytes = {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {.name = "mov eax, imm32", .bytes = {0xB8, 0x01, 0x00, 0x00, 0x00}},
    {.name = "mov ax, imm16", .bytes = {0x66, 0xB8, 0x01, 0x00}},
    {.name = "mov eax, [moffs64]", .bytes = {0xA1, 0x00, 0x00, 0xFE, 0x7F, 0x00, 0x00, 0x00, 0x00}},
    {.name = "mov eax, [moffs32] (67)", .bytes = {0x67, 0xA1, 0x00, 0x00, 0xFE, 0x7F}},
    {.name = "enter 0x10, 0", .bytes = {0xC8, 0x10, 0x00, 0x00}},
    {.name = "vmovdqu ymm0, [rax] (VEX C5)", .bytes = {0xC5, 0xFE, 0x6F, 0x00}},
    {.name = "vmovdqu xmm0, [rip+x] (VEX C5)",
     .bytes = {0xC5, 0xFA, 0x6F, 0x05, 0x10, 0x00, 0x00, 0x00},
     .dispOffset = 4},
    {.name = "vbroadcastss ymm0, [rip+x] (VEX C4)",
     .bytes = {0xC4, 0xE2, 0x7D, 0x18, 0x05, 0x10, 0x00, 0x00, 0x00},
     .dispOffset = 5},
    {.name = "vpermq ymm0, ymm1, imm8 (VEX 0F3A)", .bytes = {0xC4, 0xE3, 0xFD, 0x00, 0xC1, 0x4E}},
    {.name = "vzeroupper", .bytes = {0xC5, 0xF8, 0x77}},
    {.name = "vmovdqu64 zmm0, [rax] (EVEX)", .bytes = {0x62, 0xF1, 0xFE, 0x48, 0x6F, 0x00}},
    {.name = "vmovdqu64 zmm0, [rip+x] (EVEX)",
     .bytes = {0x62, 0xF1, 0xFE, 0x48, 0x6F, 0x05, 0x10, 0x00, 0x00, 0x00},
     .dispOffset = 6},
    {.name = "jmp rel32",
     .bytes = {0xE9, 0x00, 0x10, 0x00, 0x00},
     .branch = BranchKind::JmpRel32,
     .immOffset = 1,
     .immSize = 4},
    {.name = "jmp rel8",
     .bytes = {0xEB, 0xFE},
     .branch = BranchKind::JmpRel8,
     .immOffset = 1,
     .immSize = 1},
    {.name = "call rel32",
     .bytes = {0xE8, 0xF0, 0xFF, 0xFF, 0xFF},
     .branch = BranchKind::CallRel32,
     .immOffset = 1,
     .immSize = 4},
    {.name = "je rel8",
     .bytes = {0x74, 0x10},
     .branch = BranchKind::JccRel8,
     .immOffset = 1,
     .immSize = 1},
    {.name = "jne rel32",
     .bytes = {0x0F, 0x85, 0x00, 0x01, 0x00, 0x00},
     .branch = BranchKind::JccRel32,
     .immOffset = 2,
     .immSize = 4},
    {.name = "bnd jmp rel32 (F2)",
     .bytes = {0xF2, 0xE9, 0x00, 0x10, 0x00, 0x00},
     .branch = BranchKind::JmpRel32,
     .immOffset = 2,
     .immSize = 4},
    {.name = "loop rel8",
     .bytes = {0xE2, 0xFE},
     .branch = BranchKind::LoopRel8,
     .immOffset = 1,
     .immSize = 1},
    {.name = "loopne rel8",
     .bytes = {0xE0, 0x02},
     .branch = BranchKind::LoopRel8,
     .immOffset = 1,
     .immSize = 1},
    {.name = "jrcxz rel8",
     .bytes = {0xE3, 0x05},
     .branch = BranchKind::JrcxzRel8,
     .immOffset = 1,
     .immSize = 1},
    {.name = "jmp [rip+x]",
     .bytes = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00},
     .dispOffset = 2,
     .isIndirectJmp = true},
    {.name = "rex.w jmp [rip+x]",
     .bytes = {0x48, 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00},
     .dispOffset = 3,
     .isIndirectJmp = true},
    {.name = "jmp rax", .bytes = {0xFF, 0xE0}, .isIndirectJmp = true},
    {.name = "jmp far [rsp]", .bytes = {0xFF, 0x2C, 0x24}, .isIndirectJmp = true},
    {.name = "call [rip+x]", .bytes = {0xFF, 0x15, 0x10, 0x00, 0x00, 0x00}, .dispOffset = 2},
    {.name = "call r11", .bytes = {0x41, 0xFF, 0xD3}},
    {.name = "ret", .bytes = {0xC3}, .isRet = true},
    {.name = "rep ret", .bytes = {0xF3, 0xC3}, .isRet = true},
    {.name = "ret 8", .bytes = {0xC2, 0x08, 0x00}, .isRet = true},
    {.name = "int3", .bytes = {0xCC}, .isInt3 = true},
    {.name = "nop", .bytes = {0x90}, .isNop = true},
    {.name = "xchg ax, ax", .bytes = {0x66, 0x90}, .isNop = true},
    {.name = "xchg r8, rax (not a nop)", .bytes = {0x49, 0x90}},
    {.name = "pause (not a nop)", .bytes = {0xF3, 0x90}},
    {.name = "nop [rax]", .bytes = {0x0F, 0x1F, 0x00}, .isNop = true},
    {.name = "nop [rax+0]", .bytes = {0x0F, 0x1F, 0x40, 0x00}, .isNop = true},
    {.name = "nop [rax+rax+0]", .bytes = {0x0F, 0x1F, 0x44, 0x00, 0x00}, .isNop = true},
    {.name = "nopw [rax+rax+0]", .bytes = {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, .isNop = true},
    {.name = "nop [rax+disp32]",
     .bytes = {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
     .isNop = true},
    {.name = "nop [rax+rax+disp32]",
     .bytes = {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
     .isNop = true},
    {.name = "nopw cs:[rax+rax+disp32]",
     .bytes = {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
     .isNop = true},
    {.name = "data16 data16 nopw cs:[rax+rax+disp32]",
     .bytes = {0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
     .isNop = true},
    {.name = "endbr64", .bytes = {0xF3, 0x0F, 0x1E, 0xFA}},
    {.name = "fourteen prefixes and nop (15 bytes)",
     .bytes = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
               0x90},
     .isNop = true},
};

// Bytes that are not an instruction the engine may copy.
const std::vector<uint8_t> Refused[] = {
    {0x06},                                // push es: invalid in 64-bit mode
    {0x1F},                                // pop ds
    {0x27},                                // daa
    {0x60},                                // pusha
    {0x82, 0xC0, 0x01},                    // 82 alias of 80
    {0x9A, 0, 0, 0, 0, 0, 0},              // call far ptr16:32
    {0xC4, 0xC0, 0x00},                    // VEX with an undefined map (LES in 32-bit code)
    {0xD4, 0x0A},                          // aam
    {0xD6},                                // salc
    {0xEA, 0, 0, 0, 0, 0, 0},              // jmp far ptr16:32
    {0x8D, 0xC0},                          // lea with a register operand
    {0xF0, 0x90},                          // lock on a non-lockable instruction
    {0xF0, 0x01, 0xC0},                    // lock on a register destination
    {0x0F, 0xFF, 0x00},                    // ud0
    {0xFF, 0xF8},                          // FF /7
    {0x66, 0xE8, 0x00, 0x00},              // call rel16 (66)
    {0x66, 0xE9, 0x00, 0x00, 0x00, 0x00},  // jmp with 66: rel16 on AMD
    {0x67, 0xE3, 0x00},                    // jecxz
    {0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00},  // xbegin, a relative branch not relocated
    {0x67, 0x8B, 0x05, 0, 0, 0, 0},        // mov eax, [eip+x]
    {0x48, 0x66, 0x90},                    // REX not directly before the opcode
    {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
     0x90},  // sixteen bytes
};

// A committed page followed by a no-access page.
class GuardedPage {
public:
    // Commits both pages at once, then closes the second. If either step fails, base_ ends up
    // null, and a test must ask ok() before it calls Place.
    GuardedPage() {
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 2 * Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ != nullptr && !VirtualProtect(base_ + Page, Page, PAGE_NOACCESS, &old)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) {
            // MEM_RELEASE wants the address VirtualAlloc returned and a size of zero; it gives
            // back both pages.
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }
    // A copy would release the same pages a second time.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    bool ok() const { return base_ != nullptr; }
    // Places the first `n` bytes right before the no-access page.
    const uint8_t* Place(const std::vector<uint8_t>& bytes, size_t n) {
        // For seven bytes this is base_ + 4089: the last one lands at 4095, and reading an eighth
        // touches the closed page. `n` must not exceed the page or the size of `bytes`; neither is
        // checked.
        uint8_t* at = base_ + Page - n;
        // With `n` zero the result is the first byte of the closed page itself, so even a single
        // read faults.
        if (n != 0) {
            std::memcpy(at, bytes.data(), n);
        }
        // The page is reused, so the bytes hold only until the next call.
        return at;
    }

private:
    // The page size of x86 and x64 Windows. Protection applies to whole pages, so the boundary has
    // to fall exactly here.
    static constexpr size_t Page = 4096;
    uint8_t* base_ = nullptr;
};

TEST(DecoderTable, DecodesEngineRelevantEncodings) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        Instruction in;
        // The size offered is the exact length. A refusal ends the test at this row, since the
        // fields compared below would mean nothing.
        ASSERT_TRUE(DecodeInstruction(page.Place(c.bytes, c.bytes.size()), c.bytes.size(), &in));
        EXPECT_EQ(in.length, c.bytes.size());
        EXPECT_EQ(in.ripRelative, c.dispOffset != 0);
        // Compared for every row: a displacement that is not RIP-relative must be reported as 0.
        // mov [rsp+8], rcx has one in its fifth byte and still expects 0.
        EXPECT_EQ(in.dispOffset, c.dispOffset);
        EXPECT_EQ(in.branch, c.branch);
        // Other instructions may have immediates whose place the table does not state, so nothing
        // is asked of them.
        if (c.branch != BranchKind::None) {
            EXPECT_EQ(in.immOffset, c.immOffset);
            EXPECT_EQ(in.immSize, c.immSize);
        }
        EXPECT_EQ(in.isRet, c.isRet);
        EXPECT_EQ(in.isInt3, c.isInt3);
        EXPECT_EQ(in.isNop, c.isNop);
        EXPECT_EQ(in.isIndirectJmp, c.isIndirectJmp);
    }
}

// Catches a decoder that returns the size it was offered, which the exact-size test above would
// let pass. push rbp is offered here as 17 bytes and must still give 1.
TEST(DecoderTable, LengthIgnoresTheBytesThatFollow) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> longer = c.bytes;
        // Sixteen is more than the longest instruction (15 bytes), so there is always enough to
        // run on into.
        longer.insert(longer.end(), 16, 0xCC);
        Instruction in;
        ASSERT_TRUE(DecodeInstruction(longer.data(), longer.size(), &in));
        EXPECT_EQ(in.length, c.bytes.size());
    }
}

TEST(DecoderTable, RefusesEveryTruncatedEncoding) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (const Case& c : Cases) {
        // Starts at no bytes at all and stops one short of the whole: jmp rel32, five bytes, is
        // tried with 0 to 4.
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            SCOPED_TRACE(std::string(c.name) + ", first " + std::to_string(n) + " bytes");
            Instruction in;
            // No beginning of an instruction is an instruction itself, so each cut must be
            // refused. The first six bytes of cmp byte [rip+x], imm8 hold the full displacement
            // and lack only the immediate. Reading on to find it would fault instead of returning.
            EXPECT_FALSE(DecodeInstruction(page.Place(c.bytes, n), n, &in));
        }
    }
}

TEST(DecoderTable, RefusesInvalidAndAmbiguousEncodings) {
    for (const auto& bytes : Refused) {
        std::vector<uint8_t> padded = bytes;
        // The padding makes sure that a refusal comes from the encoding and not from missing
        // bytes: 66 E8 00 00 would be too short for a four-byte target without it. The row of
        // fifteen prefixes and a nop fails on length, while the table above accepts the same with
        // fourteen.
        padded.insert(padded.end(), 16, 0x00);
        Instruction in;
        // The rows have no names, so the message identifies them by first byte and size. The cast
        // to int prints a number where uint8_t would print a character, and std::dec is needed
        // because std::hex stays in force.
        EXPECT_FALSE(DecodeInstruction(padded.data(), padded.size(), &in))
            << "first byte " << std::hex << int{bytes[0]} << ", " << std::dec << bytes.size()
            << " bytes";
    }
}

TEST(DecoderTable, RefusesNullArguments) {
    // A valid instruction, so that in the second call only the null result pointer can be the
    // reason for the refusal.
    const uint8_t nop = 0x90;
    Instruction in;
    EXPECT_FALSE(DecodeInstruction(nullptr, 1, &in));
    EXPECT_FALSE(DecodeInstruction(&nop, 1, nullptr));
}

}  // namespace
