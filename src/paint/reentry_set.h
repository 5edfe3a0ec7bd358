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

    // False when every slot is taken: the caller then must not start its drawing.
    bool Insert(DWORD threadId) noexcept {
        AcquireSRWLockExclusive(&lock_);
        bool inserted = false;
        for (DWORD& id : ids_) {
            if (id == threadId) {
                inserted = true;
                break;
            }
        }
        if (!inserted) {
            for (DWORD& id : ids_) {
                if (id == 0) {  // no thread has the id 0
                    id = threadId;
                    inserted = true;
                    break;
                }
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return inserted;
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

// Membership of the calling thread for one scope. Test `entered()` before drawing.
class ReentryScope {
public:
    ReentryScope(ReentrySet& set, DWORD threadId) noexcept
        : set_(set), threadId_(threadId), entered_(set.Insert(threadId)) {}
    ~ReentryScope() {
        if (entered_) {
            set_.Erase(threadId_);
        }
    }
    ReentryScope(const ReentryScope&) = delete;
    ReentryScope& operator=(const ReentryScope&) = delete;

    bool entered() const noexcept { return entered_; }

private:
    ReentrySet& set_;
    DWORD threadId_;
    bool entered_;
};
