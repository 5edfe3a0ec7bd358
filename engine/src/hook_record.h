// One hook as the engine keeps it: its target, its slot and what was moved from the entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"
#include "instructions.h"
#include "trampoline.h"

namespace hook_engine {

struct Hook {
    uint8_t* target;
    void* detour;
    uint8_t* slot;  // Relay, then the trampoline
    size_t trampolineSize;
    size_t copiedLength;
    IpMapping map[MaxCopiedInstructions + 1];
    size_t mapCount;
    uint8_t saved[PatchSize];  // the target's own entry bytes
    bool enabled;
    bool patched;      // our jump was written at the entry and not taken away by us since
    bool everPatched;  // the jump was written once: the stub has led to the trampoline since
    bool queued;       // the state MH_ApplyQueued gives it: enabled or not
};

static_assert(sizeof(Relay) == RelaySize);
static_assert(sizeof(Relay) + MaxTrampolineSize <= SlotSize);

inline uint8_t* RelayEntry(const Hook& hook) noexcept {
    return hook.slot;
}
inline uint8_t* TrampolineOf(const Hook& hook) noexcept {
    return hook.slot + sizeof(Relay);
}
// The bytes of the entry that no thread may stand inside once the jump is written.
inline size_t CoveredLength(const Hook& hook) noexcept {
    return hook.copiedLength > PatchSize ? hook.copiedLength : PatchSize;
}

}  // namespace hook_engine
