// A set of thread ids that a detour enters for the length of one scope: the threads inside
// its own drawing, which must not be redirected again.
#pragma once

#include <windows.h>

#include "platform/thread_cache.h"

namespace Frostvane {

// Takes no memory beyond its own: a thread is a member only while it is inside such a
// scope, so the capacity bounds the threads inside at once. A thread asking about itself
// reads its own TLS, without the lock.
class ThreadSet {
public:
    ThreadSet() noexcept = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    bool Contains(DWORD threadId) noexcept {
        void* cached;
        if (cache_.Get(threadId, cached)) {
            return cached != nullptr;
        }
        return ContainsInSet(threadId);
    }

    enum class Insertion { Inserted, AlreadyMember, Full };

    // Full when every place is taken: the thread is then not a member.
    Insertion Insert(DWORD threadId) noexcept;
    // Ends the membership however many inserts it had.
    void Erase(DWORD threadId) noexcept;

    // Membership of one thread for one scope. A thread that was a member already stays one
    // when the scope ends. Test `entered()` before starting what the set guards.
    class Scope {
    public:
        Scope(ThreadSet& set, DWORD threadId) noexcept
            : set_(set), threadId_(threadId), insertion_(set.Insert(threadId)) {}
        ~Scope() {
            if (insertion_ == Insertion::Inserted) {
                set_.Erase(threadId_);
            }
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        bool entered() const noexcept { return insertion_ != Insertion::Full; }

    private:
        ThreadSet& set_;
        DWORD threadId_;
        Insertion insertion_;
    };

private:
    bool ContainsInSet(DWORD threadId) noexcept;
    bool ContainsLocked(DWORD threadId) const noexcept;
    void NoteChange(DWORD threadId, bool member) noexcept;

    static constexpr int Capacity = 128;
    SRWLOCK lock_ = SRWLOCK_INIT;
    DWORD ids_[Capacity] = {};  // 0 marks a free place: no thread has the id 0
    ThreadEntryCache cache_;
};

}  // namespace Frostvane
