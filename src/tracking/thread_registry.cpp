#include "tracking/thread_registry.h"

#include <new>
#include <string_view>

namespace {

// The one value a cache slot holds for "this thread is known to have no entry" is null;
// a member of a ThreadIdSet is stored as this non-null token.
void* const MemberToken = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(lock) {
        AcquireSRWLockExclusive(&lock_);
    }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK& lock_;
};

class SharedLock {
public:
    explicit SharedLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedLock() { ReleaseSRWLockShared(&lock_); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SRWLOCK& lock_;
};

constexpr std::wstring_view ControlPanelLocation = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";

}  // namespace

// ---------------------------------------------------------------------------------------
// ThreadEntryCache

ThreadEntryCache::ThreadEntryCache() noexcept {
    valueSlot_ = TlsAlloc();
    tagSlot_ = TlsAlloc();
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

// ---------------------------------------------------------------------------------------
// ThreadRecordMap

template <typename Record>
Record* ThreadRecordMap<Record>::FindInMap(DWORD threadId) noexcept {
    if (threadId != GetCurrentThreadId()) {
        SharedLock lock(lock_);
        return FindLocked(threadId);
    }
    // The exclusive lock keeps another thread's change from falling between the answer and
    // the tag that Set stores with it.
    ExclusiveLock lock(lock_);
    Record* record = FindLocked(threadId);
    cache_.Set(threadId, record);
    return record;
}

template <typename Record>
Record* ThreadRecordMap<Record>::FindOrCreate(DWORD threadId) noexcept {
    void* cached;
    if (cache_.Get(threadId, cached) && cached) {
        return static_cast<Record*>(cached);
    }
    ExclusiveLock lock(lock_);
    Record* record;
    try {
        record = &records_.try_emplace(threadId).first->second;
    } catch (...) {
        return FindLocked(threadId);
    }
    NoteChange(threadId, record);
    return record;
}

template <typename Record>
void ThreadRecordMap<Record>::Erase(DWORD threadId) noexcept {
    ExclusiveLock lock(lock_);
    records_.erase(threadId);
    NoteChange(threadId, nullptr);
}

template <typename Record>
Record* ThreadRecordMap<Record>::FindLocked(DWORD threadId) noexcept {
    const auto found = records_.find(threadId);
    return found == records_.end() ? nullptr : &found->second;
}

template <typename Record>
void ThreadRecordMap<Record>::NoteChange(DWORD threadId, Record* record) noexcept {
    if (threadId == GetCurrentThreadId()) {
        cache_.Set(threadId, record);
    } else {
        cache_.InvalidateAll();
    }
}

template class ThreadRecordMap<FolderWindowRecord>;
template class ThreadRecordMap<RibbonPaintRecord>;

// ---------------------------------------------------------------------------------------
// ThreadIdSet

bool ThreadIdSet::ContainsInSet(DWORD threadId) noexcept {
    if (threadId != GetCurrentThreadId()) {
        SharedLock lock(lock_);
        return members_.count(threadId) != 0;
    }
    ExclusiveLock lock(lock_);
    const bool member = members_.count(threadId) != 0;
    cache_.Set(threadId, member ? MemberToken : nullptr);
    return member;
}

void ThreadIdSet::Insert(DWORD threadId) noexcept {
    ExclusiveLock lock(lock_);
    bool member;
    try {
        members_.insert(threadId);
        member = true;
    } catch (...) {
        member = members_.count(threadId) != 0;
    }
    NoteChange(threadId, member);
}

void ThreadIdSet::Erase(DWORD threadId) noexcept {
    ExclusiveLock lock(lock_);
    members_.erase(threadId);
    NoteChange(threadId, false);
}

void ThreadIdSet::NoteChange(DWORD threadId, bool member) noexcept {
    if (threadId == GetCurrentThreadId()) {
        cache_.Set(threadId, member ? MemberToken : nullptr);
    } else {
        cache_.InvalidateAll();
    }
}

// ---------------------------------------------------------------------------------------

bool IsExcludedThread() noexcept {
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (!record) {
        return true;
    }
    return std::wstring_view(record->location).find(ControlPanelLocation) !=
           std::wstring_view::npos;
}
