// Whether the code that follows the bytes a hook moves branches back into them or reads them:
// a branch would land inside the entry's jump, or run the detour again on every pass of a loop;
// a read would see the jump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hook_engine.h"

namespace hook_engine {

// Bytes from the entry that the look covers (see the rule in hook_engine.h).
constexpr size_t ReentryWindow = 256;

// MH_OK when no relative jump, conditional jump, loop or jrcxz decoded in the function's code
// from `entry` on lands on the entry or inside its first `movedLength` bytes, no relative
// call lands inside them (a call of the entry is a call of the function, which the detour may
// see), and no instruction after them has a RIP-relative operand that may reach into the 5
// patched bytes (lea, which only computes the address, excepted). `readable` bytes from the
// entry can be read. The copied instructions themselves (the first `movedLength` bytes) are
// not judged here: the trampoline maps their branches and points their reads.
// MH_ERROR_UNSUPPORTED_FUNCTION otherwise.
MH_STATUS CheckReentry(const uint8_t* entry, size_t readable, size_t movedLength) noexcept;

}  // namespace hook_engine
