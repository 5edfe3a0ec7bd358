#include "tracking/thread_registry.h"

#include "settings/settings.h"

#include <string_view>

namespace Frostvane {

ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;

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

bool IsExcludedThread() noexcept {
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (!record) {
        return true;
    }
    return LocationIsExcluded(record->location);
}

}  // namespace Frostvane
