// What the engine may do with memory it is handed: jump to a detour, read and patch a target.
// Every answer is the memory's state at the moment of the asking; none is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hook_engine.h"

namespace hook_engine {

// Whether `address` lies in committed, executable, unguarded memory.
bool IsDetourExecutable(const void* address) noexcept;

// How the code at `address` may be used: MH_OK when it is committed, executable and readable
// (with `*readable` set to how many of the `wanted` bytes from it on can be read, across
// regions), MH_ERROR_NOT_EXECUTABLE when it is not committed executable memory (a module
// unloaded, say), MH_ERROR_MEMORY_PROTECT when it is executable but cannot be read. On MH_OK,
// `*allocationBase` (when asked) is where the allocation holding `address` begins.
MH_STATUS ProbeCode(const uint8_t* address, size_t wanted, size_t* readable,
                    const void** allocationBase = nullptr) noexcept;

// How many of the `wanted` bytes from `address` on can be read, across regions.
size_t ReadableBytes(const uint8_t* address, size_t wanted) noexcept;

}  // namespace hook_engine
