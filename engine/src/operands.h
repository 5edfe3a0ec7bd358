// What a decoded instruction's memory operand may touch: how many bytes from its address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder.h"

namespace hook_engine {

// What a memory operand of an instruction not known to be small may span: an AVX-512 operand.
constexpr size_t LargestOperand = 64;
// The most a small read (below) reads.
constexpr size_t SmallReadSize = 8;

// One-byte-map instructions that only read their memory operand, at most 8 bytes of it: mov,
// movsxd, the arithmetic and logic into a register, cmp and test.
inline bool IsSmallRead(const Instruction& instruction) noexcept {
    constexpr uint8_t SmallReads[] = {0x02, 0x03, 0x0A, 0x0B, 0x12, 0x13, 0x1A, 0x1B,
                                      0x22, 0x23, 0x2A, 0x2B, 0x32, 0x33, 0x38, 0x39,
                                      0x3A, 0x3B, 0x63, 0x84, 0x85, 0x8A, 0x8B};
    if (instruction.opcodeMap != 0) {
        return false;
    }
    for (uint8_t opcode : SmallReads) {
        if (opcode == instruction.opcode) {
            return true;
        }
    }
    return false;
}

// lea computes its operand's address and touches nothing there.
inline bool IsLea(const Instruction& instruction) noexcept {
    return instruction.opcodeMap == 0 && instruction.opcode == 0x8D;
}

// The bytes from the operand's address the instruction may read or write: 0 for lea.
inline size_t OperandSpan(const Instruction& instruction) noexcept {
    if (IsLea(instruction)) {
        return 0;
    }
    return IsSmallRead(instruction) ? SmallReadSize : LargestOperand;
}

// The address a RIP-relative operand of the instruction at `at` (its bytes at `code`) names.
inline const uint8_t* RipOperandAddress(const uint8_t* at, const uint8_t* code,
                                        const Instruction& instruction) noexcept {
    int32_t disp;
    std::memcpy(&disp, code + instruction.dispOffset, sizeof(disp));
    return at + instruction.length + disp;
}

}  // namespace hook_engine
