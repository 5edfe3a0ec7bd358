#include "platform/thread_set.h"

#include <cstdint>

namespace Frostvane {

namespace {

// The one value a cache slot holds for "not a member" is null; a member is stored as this
// non-null token.
void* const MemberToken = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

}  // namespace

bool ThreadSet::ContainsLocked(DWORD threadId) const noexcept {
    for (DWORD id : ids_) {
        if (id == threadId) {
            return true;
        }
    }
    return false;
}

bool ThreadSet::ContainsInSet(DWORD threadId) noexcept {
    if (threadId != GetCurrentThreadId()) {
        SharedLock lock(lock_);
        return ContainsLocked(threadId);
    }
    // The exclusive lock keeps another thread's change from falling between the answer and
    // the tag that Set stores with it.
    ExclusiveLock lock(lock_);
    const bool member = ContainsLocked(threadId);
    cache_.Set(threadId, member ? MemberToken : nullptr);
    return member;
}

ThreadSet::Insertion ThreadSet::Insert(DWORD threadId) noexcept {
    ExclusiveLock lock(lock_);
    if (ContainsLocked(threadId)) {
        return Insertion::AlreadyMember;
    }
    for (DWORD& id : ids_) {
        if (id == 0) {
            id = threadId;
            NoteChange(threadId, true);
            return Insertion::Inserted;
        }
    }
    return Insertion::Full;
}

void ThreadSet::Erase(DWORD threadId) noexcept {
    ExclusiveLock lock(lock_);
    for (DWORD& id : ids_) {
        if (id == threadId) {
            id = 0;
        }
    }
    NoteChange(threadId, false);
}

void ThreadSet::NoteChange(DWORD threadId, bool member) noexcept {
    if (threadId == GetCurrentThreadId()) {
        cache_.Set(threadId, member ? MemberToken : nullptr);
    } else {
        cache_.InvalidateAll();
    }
}

}  // namespace Frostvane
