// Per-thread state of Explorer's folder windows, keyed by the id of the calling thread.
// Only a record's own thread creates, changes or erases it (at the latest when it ends); a
// record keeps its place in memory while it is in its map.
#pragma once

#include <windows.h>

#include <unordered_map>

#include "platform/thread_cache.h"
#include "tracking/folder_views.h"

namespace Frostvane {

struct RibbonPaintRecord {
    HWND ribbonWindow = nullptr;  // a "NetUIHWND" window (builds below 22000)
    HDC ribbonDc = nullptr;       // the compatible DC made from its DC
};

// A map from thread id to a record. Each operation is atomic with respect to the others.
template <typename Record>
class ThreadRecordMap {
public:
    ThreadRecordMap() noexcept;
    ~ThreadRecordMap();
    ThreadRecordMap(const ThreadRecordMap&) = delete;
    ThreadRecordMap& operator=(const ThreadRecordMap&) = delete;

    // The thread's record, or null. The pointer stays valid until that thread erases it.
    Record* Find(DWORD threadId) noexcept {
        void* cached;
        if (cache_.Get(threadId, cached)) {
            return static_cast<Record*>(cached);
        }
        return FindInMap(threadId);
    }
    // The thread's record, inserting a new one first when there is none; null only when
    // memory runs out. A record made for the calling thread is erased when that thread ends.
    Record* FindOrCreate(DWORD threadId) noexcept;
    void Erase(DWORD threadId) noexcept;

private:
    // Arranges for the calling thread's record to be erased at the thread's end.
    void WatchThreadEnd(DWORD threadId) noexcept;
    static void NTAPI ThreadEnded(void* watch) noexcept;

    Record* FindInMap(DWORD threadId) noexcept;
    Record* FindLocked(DWORD threadId) noexcept;
    // Keeps the caller's shortcut coherent after a change under the exclusive lock.
    void NoteChange(DWORD threadId, Record* record) noexcept;

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<DWORD, Record> records_;  // node-based: records never move
    ThreadEntryCache cache_;
    // A fiber-local slot whose callback runs at every thread's end, also with thread library
    // calls disabled; a thread that made a record holds its watch there.
    DWORD threadEndSlot_ = FLS_OUT_OF_INDEXES;
};

extern ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
extern ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;

// How the calling thread's drawing is to look, from the view it is for (see
// FolderWindowRecord::Drawn).
enum class ThreadLook {
    NoFolderView,  // no folder view on the thread
    LeftAlone,     // a frame left as Explorer paints it: every detour passes its calls on
    Excluded,      // a location that keeps Explorer's colours (LocationIsExcluded)
    Restyled,
};
ThreadLook DrawnLook() noexcept;
// True when the calling thread's drawing keeps Explorer's colours: no folder view, a frame
// left alone, or an excluded location.
bool IsExcludedThread() noexcept;
// True when the calling thread's drawing is for a frame left alone.
inline bool IsLeftAloneThread() noexcept {
    return DrawnLook() == ThreadLook::LeftAlone;
}
// True when `window` belongs to no folder view of the calling thread or to an excluded or
// left-alone one:
// the tab it sits in decides, and the thread's drawn view for a window outside every tab.
bool IsExcludedWindow(HWND window) noexcept;

}  // namespace Frostvane
