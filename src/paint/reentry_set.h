// The threads that are inside one detour's own drawing at this moment. Each detour that
// guards against re-entry owns one set; it is constant-initialised, so it exists before
// the first call and lives as long as the DLL.
#pragma once

#include <windows.h>

class ReentrySet {
public:
    bool Contains(DWORD threadId) noexcept {
        AcquireSRWLockExclusive(&lock_);
        bool found = false;
        for (DWORD id : ids_) {
            if (id == threadId) {
                found = true;
                break;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return found;
    }

    enum class Insertion { Inserted, AlreadyMember, Full };

    // Full when every slot is taken: the caller then must not start its drawing.
    Insertion Insert(DWORD threadId) noexcept {
        AcquireSRWLockExclusive(&lock_);
        Insertion result = Insertion::Full;
        for (DWORD id : ids_) {
            if (id == threadId) {
                result = Insertion::AlreadyMember;
                break;
            }
        }
        if (result != Insertion::AlreadyMember) {
            for (DWORD& id : ids_) {
                if (id == 0) {  // no thread has the id 0
                    id = threadId;
                    result = Insertion::Inserted;
                    break;
                }
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return result;
    }

    void Erase(DWORD threadId) noexcept {
        AcquireSRWLockExclusive(&lock_);
        for (DWORD& id : ids_) {
            if (id == threadId) {
                id = 0;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    // A thread is a member only while it draws, so this bounds the threads drawing at once.
    static constexpr int kCapacity = 128;
    SRWLOCK lock_ = SRWLOCK_INIT;
    DWORD ids_[kCapacity] = {};
};

// Membership of the calling thread for one scope. Test `entered()` before drawing. A
// thread that was a member already stays one when the scope ends.
class ReentryScope {
public:
    ReentryScope(ReentrySet& set, DWORD threadId) noexcept
        : set_(set), threadId_(threadId), insertion_(set.Insert(threadId)) {}
    ~ReentryScope() {
        if (insertion_ == ReentrySet::Insertion::Inserted) {
            set_.Erase(threadId_);
        }
    }
    ReentryScope(const ReentryScope&) = delete;
    ReentryScope& operator=(const ReentryScope&) = delete;

    bool entered() const noexcept { return insertion_ != ReentrySet::Insertion::Full; }

private:
    ReentrySet& set_;
    DWORD threadId_;
    ReentrySet::Insertion insertion_;
};
