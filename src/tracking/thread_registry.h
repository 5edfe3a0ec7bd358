// Per-thread state of Explorer's folder windows, keyed by the id of the calling thread.
// Only a record's own thread creates, changes or erases it; a record keeps its place in
// memory while it is in its map.
#pragma once

#include <windows.h>

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/thread_cache.h"

namespace Frostvane {

// One folder view of a thread: what one tab of a folder window shows. A tab's entry may
// hold its navigation tree before its view exists.
struct FolderView {
    HWND tabWindow = nullptr;    // the "ShellTabWindowClass" window the view and tree sit in
    bool tabShown = false;       // the tab is the one its frame shows (it has WS_VISIBLE)
    HWND viewWindow = nullptr;   // the "DirectUIHWND" folder view, or null until it exists
    HWND frameWindow = nullptr;  // the top-level folder window
    HWND treeWindow = nullptr;   // the navigation pane's "SysTreeView32" of the same tab
    HDC paintDc = nullptr;       // the DC carrying the paint of the view or tree, or null
    bool paintingTree = false;
    bool refreshPending = true;  // the first fill has yet to force the theme refresh
    std::wstring location;       // the tab's location from its browser's DocumentComplete
};

// The folder views of one thread, one per tab of its folder windows. One paint at a time is
// in progress on a thread: `painting` names the view whose view or tree paints, and only
// that view has a paint DC.
struct FolderWindowRecord {
    std::list<FolderView> views;  // a list: a view keeps its place while others come and go
    FolderView* painting = nullptr;

    // The view whose folder view or tree is `window`; a null window names none.
    FolderView* ViewOf(HWND window) noexcept;
    // The entry of the tab, or null.
    FolderView* TabView(HWND tab) noexcept;
    // The view that the thread's drawing is for: the one painting, else the only one, else
    // the one whose tab is shown (the newest such), else the newest. Reads no window.
    const FolderView* Drawn() const noexcept;
    // A new entry at the end, or null when memory runs out.
    FolderView* Add() noexcept;
    void Remove(FolderView* view) noexcept;
    // Starts a paint of `view` (its view when !tree, its tree otherwise) into `dc`, ending
    // any other paint of the thread.
    void BeginPaint(FolderView& view, HDC dc, bool tree) noexcept;
    void EndPaint() noexcept;
};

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

// True for a location whose tab keeps Explorer's own colours: the Control Panel.
bool IsExcludedLocation(std::wstring_view location) noexcept;
// True when the calling thread has no folder view, or when the view its drawing is for (see
// FolderWindowRecord::Drawn) has an excluded location.
bool IsExcludedThread() noexcept;
// True when `window` belongs to no folder view of the calling thread or to an excluded one:
// the tab it sits in decides, and the thread's drawn view for a window outside every tab.
bool IsExcludedWindow(HWND window) noexcept;

}  // namespace Frostvane
