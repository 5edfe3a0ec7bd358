// Executable memory near targets: 64 KiB blocks within +-2 GiB of the code they serve, each cut
// into slots of one hook's relay and trampoline. A block is a 64 KiB slice of a section of four,
// mapped twice: read and execute near the targets (one view per block), read and write
// elsewhere (one view of the whole section). Code is written through the writable view only, so
// no page is ever writable and executable at once and no write changes a protection. Sections
// and views cost round trips to Wine's server (most of a cold start's time): blocks are made
// once and kept for the life of the engine's module, across MH_Uninitialize, and a later
// session's hooks near the same modules reuse them; a second block costs one view.
//
// A removed hook's slot is retired, not freed: a thread may still be inside it, or hold a return
// address into it. Only a freeze that finds no reference to it frees it for the next hook.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hook_engine {

class FrozenThreads;

// Bytes of one slot: a relay, then the trampoline.
constexpr size_t SlotSize = 256;

// A slot whose every byte is within +-2 GiB (less a margin) of `address`, filled with int3 and
// executable; null when no memory can be found or allocated there.
uint8_t* AllocateSlot(const void* address) noexcept;

// Copies `size` bytes to `at`, inside a slot, through the block's writable view.
bool WriteCode(uint8_t* at, const void* bytes, size_t size) noexcept;
// Writes the aligned 8-byte word at `at`, inside a slot, in one store.
bool WriteCodeWord(uint8_t* at, uint64_t value) noexcept;

// Gives back a slot that was never handed out to a caller: no thread can have entered it.
void FreeSlot(uint8_t* slot) noexcept;
// Keeps a removed hook's slot until a freeze shows that nothing refers to it.
void RetireSlot(uint8_t* slot) noexcept;
// Frees, while `threads` are frozen, every retired slot that no frozen thread's instruction
// pointer, register or stack word (nor the calling thread's stack) points into.
void ReclaimRetired(const FrozenThreads& threads) noexcept;
// Releases the blocks that hold no slot in use or retired (when the engine's module unloads).
void ReleaseEmptyBlocks() noexcept;

}  // namespace hook_engine
