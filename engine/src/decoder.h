// x86-64 instruction length decoder: lengths and the operand classes that relocation needs.
#pragma once

#include <cstddef>
#include <cstdint>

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
    bool hasModRM = false;
    uint8_t modrm = 0;
    bool isRet = false;          // C3, C2 iw
    bool isInt3 = false;         // CC
    bool isNop = false;          // 90 or 0F 1F /0 (any prefixes)
    bool isIndirectJmp = false;  // FF /4 or FF /5
};

// Decodes one instruction at `code`, reading at most `available` bytes (and never more
// than 15). Returns false for bytes that are not a valid 64-bit instruction or that run
// past `available`; `out` is then left unspecified.
bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out) noexcept;

}  // namespace hook_engine
