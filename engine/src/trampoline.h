// Copies the whole instructions that the 5-byte entry jump covers into a trampoline, relocated
// so that they behave as they did at the target, followed by a jump back to the rest of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hook_engine.h"

namespace hook_engine {

// Bytes overwritten at the target's entry: one E9 rel32.
constexpr size_t PatchSize = 5;
constexpr size_t MaxTrampolineSize = 176;
constexpr size_t MaxCopiedInstructions = 8;
// Bytes of the target that may be decoded: the longest run of instructions that can cover
// the patch.
constexpr size_t MaxReadBytes = PatchSize + 15 + 15;

// One place in the target and the place in the trampoline that does the same.
struct IpMapping {
    uint8_t targetOffset;
    uint8_t trampolineOffset;
};

struct Trampoline {
    uint8_t code[MaxTrampolineSize];
    size_t size = 0;
    // Bytes of the target's own instructions that the trampoline stands for.
    size_t copiedLength = 0;
    // Every copied instruction's start; with the jump back (target offset copiedLength)
    // when the copied code does not end the function.
    IpMapping map[MaxCopiedInstructions + 1];
    size_t mapCount = 0;
};

// Builds the trampoline for the function at `target` from `bytes`, a copy of its first
// `readable` bytes (at most MaxReadBytes), to run at `destination`. MH_ERROR_UNSUPPORTED_FUNCTION
// for code that cannot be moved safely: a loop/jrcxz, an undecodable instruction, a RIP-relative
// operand or branch out of reach from `destination`, a branch into the middle of the copied bytes,
// a function that ends before 5 bytes without padding after it, or an operand within the patched
// bytes other than a small read (which is pointed at a copy of them kept after the code).
MH_STATUS BuildTrampoline(const uint8_t* target, const uint8_t* bytes, size_t readable,
                          const uint8_t* destination, Trampoline* out) noexcept;

}  // namespace hook_engine
