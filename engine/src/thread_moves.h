// Moving frozen threads between a target's entry and its hook's trampoline, so that patching
// or restoring the entry never leaves a thread inside changed bytes.
#pragma once

#include "freeze.h"
#include "hook_record.h"

namespace hook_engine {

// Before the entry is patched: threads inside the bytes about to be overwritten go to the same
// place in the trampoline. False when one stands between two instructions or cannot be moved.
bool MoveIntoTrampoline(const Hook& hook, FrozenThreads& threads) noexcept;
// After the original bytes are back: threads at an instruction of the trampoline go to the
// same place in the target; one elsewhere in it stays (its code is kept while it is there).
void MoveOutOfTrampoline(const Hook& hook, FrozenThreads& threads) noexcept;

}  // namespace hook_engine
