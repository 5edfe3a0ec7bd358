// Executable memory near targets: 64 KiB blocks within +-2 GiB of the code they serve, one
// VirtualAlloc each. No page is ever writable and executable at once, and no page is made
// executable for a single hook: changing a page's protection costs a call into the system, and
// a cold start of fifteen hooks must not pay one each.
//
// A block's pages:
//  - the first: its bookkeeping and each slot's two data words (read-write, never executable);
//  - the second: one stub per slot, written and sealed read-execute when the block is made, the
//    only address of a slot that callers are given for its trampoline (the first blocks made
//    use a range of stubs in the engine's own image instead, and leave this page untouched). A
//    stub is `lea r11, [the stub]; jmp [its data word]`: the word leads to the target itself
//    while the slot's page is still writable (the target is not patched yet, so that is what the
//    trampoline would do), and to the trampoline once the page is sealed. r11 is scratch in the
//    x64 calling convention; it tells the one who patches the target that a thread standing at
//    the target's entry came from the stub and must not run the detour;
//  - the other fourteen: sixteen slots each, a hook's relay and trampoline. A page is written
//    while read-write and sealed read-execute before any hook of it is enabled (the relay is
//    reached only through the patched entry), then never written while sealed. The relay jumps
//    through the slot's other data word, so pointing it elsewhere changes no code.
//
// A removed hook's slot is retired, not freed: a thread may still be inside it, or hold a return
// address into it. Only a freeze that finds no reference to it frees it for the next hook; a
// sealed page is made writable again only once every slot of it is free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hook_engine {

class FrozenThreads;

// Bytes of one slot: a relay, then the trampoline.
constexpr size_t SlotSize = 256;
constexpr size_t RelaySize = 16;

// A slot whose every byte is within +-2 GiB (less a margin) of `address`, read-write and filled
// with int3; null when no memory can be found or allocated there. `allocationBase`, when not
// null, is where the allocation holding `address` begins, as the system has just answered: a
// search for free memory below `address` starts there.
uint8_t* AllocateSlot(const void* address, const void* allocationBase = nullptr) noexcept;

// Writes the slot's code, `size` bytes, into its still writable page; until the page is sealed
// the slot's stub leads to `target`. Once per slot handed out.
bool WriteSlot(uint8_t* slot, const void* bytes, size_t size, const void* target) noexcept;
// Makes the slot's page read-execute, if it is not yet, and points the stubs of its slots at
// their trampolines. Before anything can reach the slot's relay.
bool SealSlot(uint8_t* slot) noexcept;

// The slot's stub: what callers get as the trampoline's address.
uint8_t* StubOf(const uint8_t* slot) noexcept;
// The word the slot's relay jumps through: 8-byte aligned, within reach of the slot, writable
// and never executable; null for an address that is no slot.
uint64_t* RelayWordOf(const uint8_t* slot) noexcept;

// Gives back a slot that was never handed out to a caller: no thread can have entered it.
void FreeSlot(uint8_t* slot) noexcept;
// Keeps a removed hook's slot until a freeze shows that nothing refers to it.
void RetireSlot(uint8_t* slot) noexcept;
// Frees, while `threads` are frozen, every retired slot that no frozen thread's instruction
// pointer, register or stack word (nor the calling thread's stack) points into (its code or its
// stub).
void ReclaimRetired(const FrozenThreads& threads) noexcept;
// Releases the blocks that hold no slot in use or retired.
void ReleaseEmptyBlocks() noexcept;

}  // namespace hook_engine
