// Per-thread state of Explorer's folder windows, keyed by the id of the calling thread.
// Only a record's own thread creates, changes or erases it; a record keeps its place in
// memory while it is in its map.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>

#include "platform/thread_cache.h"

namespace Frostvane {

struct FolderWindowRecord {
    HWND viewWindow = nullptr;   // the "DirectUIHWND" folder view
    HWND frameWindow = nullptr;  // the top-level folder window
    HWND treeWindow = nullptr;   // the navigation pane's "SysTreeView32"
    HDC paintDc = nullptr;       // the DC carrying the paint of the view or tree, or null
    bool paintingTree = false;
    bool refreshPending = true;  // the first fill has yet to force the theme refresh
    std::wstring location;       // the folder's location from DocumentComplete
};

struct RibbonPaintRecord {
    HWND ribbonWindow = nullptr;  // a "NetUIHWND" window (builds below 22000)
    HDC ribbonDc = nullptr;       // the compatible DC made from its DC
};

// A map from thread id to a record. Each operation is atomic with respect to the others.
template <typename Record>
class ThreadRecordMap {
public:
    ThreadRecordMap() noexcept = default;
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
    // memory runs out.
    Record* FindOrCreate(DWORD threadId) noexcept;
    void Erase(DWORD threadId) noexcept;

private:
    Record* FindInMap(DWORD threadId) noexcept;
    Record* FindLocked(DWORD threadId) noexcept;
    // Keeps the caller's shortcut coherent after a change under the exclusive lock.
    void NoteChange(DWORD threadId, Record* record) noexcept;

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<DWORD, Record> records_;  // node-based: records never move
    ThreadEntryCache cache_;
};

extern ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
extern ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;

// True when the calling thread has no folder window or shows a location that keeps
// Explorer's colours (LocationIsExcluded).
bool IsExcludedThread() noexcept;

}  // namespace Frostvane
