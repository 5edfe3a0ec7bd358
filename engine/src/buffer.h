// Executable memory near targets: 64 KiB blocks within +-2 GiB of the code they serve, each
// cut into one page per hook (its relay and trampoline), so that writing one hook's page never
// makes another hook's code non-executable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hook_engine {

// Bytes of one slot: a relay, then the trampoline.
size_t SlotSize() noexcept;

// A slot whose every byte is within +-2 GiB (less a margin) of `address`, filled with int3 and
// PAGE_EXECUTE_READ; null when no memory can be found or allocated there.
uint8_t* AllocateSlot(const void* address) noexcept;

// Returns a slot to its block; a block left empty goes back to the system.
void FreeSlot(uint8_t* slot) noexcept;

}  // namespace hook_engine
