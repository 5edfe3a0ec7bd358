// Per-thread state of Explorer's folder windows, keyed by the id of the calling thread.
// Only a record's own thread creates, changes or erases it; a record keeps its place in
// memory while it is in its map.
#pragma once

#include <windows.h>

#include <string>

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
    // The thread's record, or null. The pointer stays valid until that thread erases it.
    Record* Find(DWORD threadId) noexcept;
    // The thread's record, inserting a new one first when there is none; null only when
    // memory runs out.
    Record* FindOrCreate(DWORD threadId) noexcept;
    void Erase(DWORD threadId) noexcept;
};

// A set of thread ids.
class ThreadIdSet {
public:
    bool Contains(DWORD threadId) noexcept;
    void Insert(DWORD threadId) noexcept;
    void Erase(DWORD threadId) noexcept;
};

extern ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
extern ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;
extern ThreadIdSet ThemeTextActiveSet;  // threads inside the unhooked DrawThemeTextEx

// True when the calling thread has no folder window or shows the Control Panel.
bool IsExcludedThread() noexcept;
