// x86-64 instruction length decoder: lengths and the operand classes that relocation needs.
//
// Accepted: legacy prefixes, REX, VEX and EVEX, the one-, two- and three-byte opcode maps,
// ModRM, SIB, displacements and immediates, for the general-purpose, x87, MMX, SSE to SSE4.2,
// AES, SHA, AVX, AVX2, FMA, BMI and the common AVX-512 moves and arithmetic. Refused (false)
// instead of guessed: encodings invalid in 64-bit mode, reserved forms, and the rare forms
// whose meaning processors or disassemblers disagree on, among them relative branches with
// a 66 or 67 prefix (16-bit targets on AMD, ECX counting), xbegin, [eip+disp32] (67 with
// RIP-relative addressing), a REX not directly before the opcode, F2 together with F3 on an
// SSE opcode. Every accepted instruction agrees in length and classification with Capstone
// (tests/decoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hook_engine {

enum class BranchKind : uint8_t {
    None,
    JmpRel8,    // EB ib
    JmpRel32,   // E9 id
    JccRel8,    // 70..7F ib
    JccRel32,   // 0F 80..8F id
    CallRel32,  // E8 id
    LoopRel8,   // E0..E2 ib: loopne, loope, loop
    JrcxzRel8,  // E3 ib
};

struct Instruction {
    uint8_t length = 0;        // total bytes, 1..15
    bool ripRelative = false;  // a ModRM memory operand addressed [rip + disp32]
    uint8_t dispOffset = 0;    // offset of the disp32 when ripRelative
    BranchKind branch = BranchKind::None;
    uint8_t immOffset = 0;  // offset of the branch displacement when branch != None
    uint8_t immSize = 0;    // size of that displacement (1 or 4)
    uint8_t opcode = 0;     // last opcode byte (after 0F / 0F38 / 0F3A escapes)
    uint8_t opcodeMap = 0;  // 0 one-byte map, 1 = 0F, 2 = 0F38, 3 = 0F3A (VEX/EVEX too)
    bool hasModRM = false;  // false for the fixed encodings endbr64 / endbr32 (F3 0F 1E FA/FB)
    uint8_t modrm = 0;
    bool isRet = false;   // C3, C2 iw (near return)
    bool isInt3 = false;  // CC
    // 90 (not pause F3 90, not xchg r8, rax with REX.B) and the memory forms of 0F 1F /0
    // (nop dword [..], the multi-byte nops), with any prefixes.
    bool isNop = false;
    bool isIndirectJmp = false;  // FF /4 or FF /5
};

// Decodes one instruction at `code`, reading at most `available` bytes (and never more
// than 15). Returns false for bytes that are not a valid 64-bit instruction or that run
// past `available`; `out` is then left unspecified.
bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out) noexcept;

// The same without the table of common shapes that DecodeInstruction tries first: the
// reference that path is tested against.
bool DecodeFull(const uint8_t* code, size_t available, Instruction* out) noexcept;

// The displacement of a relative branch (`branch` not None) decoded from `code`.
inline int64_t BranchDisplacement(const uint8_t* code, const Instruction& instruction) noexcept {
    if (instruction.immSize == 1) {
        return static_cast<int8_t>(code[instruction.immOffset]);
    }
    int32_t rel;
    std::memcpy(&rel, code + instruction.immOffset, sizeof(rel));
    return rel;
}

// Whether execution never goes on to the next instruction: ret, int3, or an unconditional jump.
inline bool EndsFunction(const Instruction& instruction) noexcept {
    return instruction.isRet || instruction.isInt3 || instruction.isIndirectJmp ||
           instruction.branch == BranchKind::JmpRel8 || instruction.branch == BranchKind::JmpRel32;
}

}  // namespace hook_engine
