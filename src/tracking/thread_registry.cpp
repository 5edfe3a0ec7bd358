/*
 * Keeps one record per thread in a map behind a slim reader/writer lock and answers how the
 * calling thread's drawing is to look. A lookup asks the thread cache first and takes the lock
 * only when that has no answer; every insertion and erasure updates or invalidates the cache
 * before its lock is released, so no stale pointer is handed out. Creating a record also leaves a
 * watch in a fiber-local slot, whose callback erases the record when the thread ends. The
 * functions at the end read the calling thread's record through the same lookup.
 */
#include "tracking/thread_registry.h"

#include "platform/scoped.h"
#include "settings/settings.h"

#include <new>
#include <string_view>

namespace Frostvane {

ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;

// ---------------------------------------------------------------------------------------
// ThreadRecordMap

namespace {

// What a thread's fiber-local slot holds: whose record to erase at its end. The id is kept
// because freeing the slot runs the callback on the freeing thread for every thread.
struct ThreadEndWatch {
    void* map;
    DWORD threadId;
};

}  // namespace

template <typename Record>
ThreadRecordMap<Record>::ThreadRecordMap() noexcept {
    // On failure the slot stays FLS_OUT_OF_INDEXES: the map still works, but a record then lasts
    // until Erase is called for it.
    threadEndSlot_ = FlsAlloc(&ThreadRecordMap::ThreadEnded);
}

template <typename Record>
ThreadRecordMap<Record>::~ThreadRecordMap() {
    // Freeing the slot runs the callback for every thread still holding a watch.
    if (threadEndSlot_ != FLS_OUT_OF_INDEXES) {
        // Must happen in the destructor's body: the callbacks call Erase, which needs the lock,
        // the map and the cache still alive.
        FlsFree(threadEndSlot_);
    }
}

template <typename Record>
void NTAPI ThreadRecordMap<Record>::ThreadEnded(void* watch) noexcept {
    auto* ended = static_cast<ThreadEndWatch*>(watch);
    static_cast<ThreadRecordMap*>(ended->map)->Erase(ended->threadId);
    delete ended;
}

template <typename Record>
void ThreadRecordMap<Record>::WatchThreadEnd(DWORD threadId) noexcept {
    if (threadEndSlot_ == FLS_OUT_OF_INDEXES || threadId != GetCurrentThreadId()) {
        return;
    }
    const KeepLastError lastError;
    // One watch serves the thread for good: it outlives Erase, so a thread that erases its record
    // and makes another finds it here.
    if (!FlsGetValue(threadEndSlot_)) {
        if (auto* watch = new (std::nothrow) ThreadEndWatch{this, threadId}) {
            if (!FlsSetValue(threadEndSlot_, watch)) {
                delete watch;
            }
        }
    }
}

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
    // A null answer is cached too, so repeated lookups on a thread without a record need not take
    // the lock.
    cache_.Set(threadId, record);
    return record;
}

template <typename Record>
Record* ThreadRecordMap<Record>::FindOrCreate(DWORD threadId) noexcept {
    void* cached;
    // A cached null means "no record yet", which must lead on to the insertion.
    if (cache_.Get(threadId, cached) && cached) {
        return static_cast<Record*>(cached);
    }
    ExclusiveLock lock(lock_);
    Record* record;
    try {
        // An existing record is left untouched. Without the catch, a failed allocation would end
        // the process, as the function is noexcept.
        record = &records_.try_emplace(threadId).first->second;
    } catch (...) {
        return FindLocked(threadId);
    }
    NoteChange(threadId, record);
    WatchThreadEnd(threadId);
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
        // Reached, for instance, when freeing the slot erases another thread's record: the caller
        // cannot set that thread's entry, so all are dropped.
        cache_.InvalidateAll();
    }
}

// The members are defined in this file alone, so each record type needs its instantiation here to
// link.
template class ThreadRecordMap<FolderWindowRecord>;
template class ThreadRecordMap<RibbonPaintRecord>;

// ---------------------------------------------------------------------------------------

namespace {

bool KeepsExplorersColours(const FolderView& view) noexcept {
    return !view.Restyled() || view.Location().IsExcluded();
}

}  // namespace

ThreadLook DrawnLook() noexcept {
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    const FolderView* view = record ? record->Drawn() : nullptr;
    if (!view) {
        return ThreadLook::NoFolderView;
    }
    if (!view->Restyled()) {
        return ThreadLook::LeftAlone;
    }
    return view->Location().IsExcluded() ? ThreadLook::Excluded : ThreadLook::Restyled;
}

bool IsExcludedThread() noexcept {
    return DrawnLook() != ThreadLook::Restyled;
}

bool IsExcludedWindow(HWND window) noexcept {
    FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    if (!record || record->views.empty()) {
        return true;
    }
    // With a single view there is nothing to tell apart, which spares the walk up the parents.
    if (record->views.size() > 1) {
        const KeepLastError lastError;
        for (HWND ancestor = window; ancestor; ancestor = GetParent(ancestor)) {
            if (const FolderView* tab = record->TabView(ancestor)) {
                return KeepsExplorersColours(*tab);
            }
        }
    }
    const FolderView* view = record->Drawn();
    return !view || KeepsExplorersColours(*view);
}

}  // namespace Frostvane
