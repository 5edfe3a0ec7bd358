/*
 * Keeps answers current through a tag made of the thread's id and a shared generation: Set stamps
 * it beside the value, and InvalidateAll moves the generation on, so tags stored before no longer
 * match.
 */
#include "platform/thread_cache.h"

namespace Frostvane {

ThreadEntryCache::ThreadEntryCache() noexcept {
    valueSlot_ = TlsAlloc();
    tagSlot_ = TlsAlloc();
    // Both slots are needed; if only one was had, the cache stays off and the destructor still
    // frees it.
    usable_ = valueSlot_ != TLS_OUT_OF_INDEXES && tagSlot_ != TLS_OUT_OF_INDEXES;
}

ThreadEntryCache::~ThreadEntryCache() {
    usable_ = false;
    if (valueSlot_ != TLS_OUT_OF_INDEXES) {
        TlsFree(valueSlot_);
    }
    if (tagSlot_ != TLS_OUT_OF_INDEXES) {
        TlsFree(tagSlot_);
    }
}

void ThreadEntryCache::Set(DWORD threadId, void* value) noexcept {
    if (!usable_) {
        return;
    }
    TlsSetValue(valueSlot_, value);
    TlsSetValue(tagSlot_, reinterpret_cast<void*>(
                              Tag(threadId, generation_.load(std::memory_order_relaxed))));
}

void ThreadEntryCache::InvalidateAll() noexcept {
    // Generation 0 is skipped so that a tag is never equal to a fresh slot's zero.
    uint32_t next = generation_.load(std::memory_order_relaxed) + 1;
    if (next == 0) {
        next = 1;
    }
    generation_.store(next, std::memory_order_release);
}

}  // namespace Frostvane
