// The calling thread's own answer of a per-thread lookup, kept in TLS, and the SRW lock
// guards that the per-thread containers share.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/scoped.h"

// The calling thread's TEB. mingw's NtCurrentTeb trips a false -Warray-bounds in GCC 12.
#if defined(_MSC_VER)
#define FROSTVANE_CURRENT_TEB() static_cast<void*>(NtCurrentTeb())
#else
#define FROSTVANE_CURRENT_TEB()                    \
    ([]() noexcept {                               \
        void* teb;                                 \
        __asm__("movq %%gs:0x30, %0" : "=r"(teb)); \
        return teb;                                \
    }())
#endif

namespace Frostvane {

// The calling thread's own answer of one map or set, kept in two TLS slots so that a thread that
// looks up its own entry reads only its own memory and one shared word that is written only
// when an entry changes from another thread. A thread that has not stored an answer since
// the last such change (a new thread, one that reuses an old thread's id) finds none here
// and asks the map.
class ThreadEntryCache {
public:
    ThreadEntryCache() noexcept;
    ~ThreadEntryCache();
    ThreadEntryCache(const ThreadEntryCache&) = delete;
    ThreadEntryCache& operator=(const ThreadEntryCache&) = delete;

    // True, with the stored value, when the calling thread, whose id is threadId, has a
    // current answer.
    bool Get(DWORD threadId, void*& value) const noexcept {
        if (!usable_) {
            return false;
        }
        const uintptr_t tag = reinterpret_cast<uintptr_t>(ReadSlot(tagSlot_));
        if (tag != Tag(threadId, generation_.load(std::memory_order_acquire))) {
            return false;
        }
        value = ReadSlot(valueSlot_);
        return true;
    }
    // Both with the map's lock held, so that no change from another thread slips between
    // the map's answer and its tag.
    void Set(DWORD threadId, void* value) noexcept;
    void InvalidateAll() noexcept;

private:
    static uintptr_t Tag(DWORD threadId, uint32_t generation) noexcept {
        return (static_cast<uintptr_t>(generation) << 32) | threadId;
    }
    static void* ReadSlot(DWORD slot) noexcept {
        // The first 64 slots live in the TEB; reading them directly spares TlsGetValue's
        // clearing of the caller's last error, which a detour must keep.
        if (slot < TLS_MINIMUM_AVAILABLE) {
            return static_cast<const TebTlsView*>(FROSTVANE_CURRENT_TEB())->tlsSlots[slot];
        }
        const KeepLastError callerError;
        return TlsGetValue(slot);
    }
    // The documented start of the TEB up to its TLS slots.
    struct TebTlsView {
        void* reserved1[12];
        void* processEnvironmentBlock;
        void* reserved2[399];
        BYTE reserved3[1952];
        void* tlsSlots[TLS_MINIMUM_AVAILABLE];
    };

    DWORD valueSlot_ = TLS_OUT_OF_INDEXES;
    DWORD tagSlot_ = TLS_OUT_OF_INDEXES;
    bool usable_ = false;
    std::atomic<uint32_t> generation_{1};
};

}  // namespace Frostvane
