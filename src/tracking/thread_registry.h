// Per-thread state of Explorer's folder windows, keyed by the id of the calling thread.
// Only a record's own thread creates, changes or erases it; a record keeps its place in
// memory while it is in its map.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The calling thread's TEB. mingw's NtCurrentTeb trips a false -Warray-bounds in GCC 12.
#if defined(_MSC_VER)
#define FROSTVANE_CURRENT_TEB() static_cast<void*>(NtCurrentTeb())
#else
#define FROSTVANE_CURRENT_TEB()                    \
    ([]() noexcept {                               \
        void* teb;                                 \
        __asm__("movq %%gs:0x30, %0" : "=r"(teb)); \
        return teb;                                \
    }())
#endif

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

// The calling thread's own answer of one map, kept in two TLS slots so that a thread that
// looks up its own entry reads only its own memory and one shared word that is written only
// when an entry changes from another thread. A thread that has not stored an answer since
// the last such change (a new thread, one that reuses an old thread's id) finds none here
// and asks the map.
class ThreadEntryCache {
public:
    ThreadEntryCache() noexcept;
    ~ThreadEntryCache();
    ThreadEntryCache(const ThreadEntryCache&) = delete;
    ThreadEntryCache& operator=(const ThreadEntryCache&) = delete;

    // True, with the stored value, when the calling thread, whose id is threadId, has a
    // current answer.
    bool Get(DWORD threadId, void*& value) const noexcept {
        if (!usable_) {
            return false;
        }
        const uintptr_t tag = reinterpret_cast<uintptr_t>(ReadSlot(tagSlot_));
        if (tag != Tag(threadId, generation_.load(std::memory_order_acquire))) {
            return false;
        }
        value = ReadSlot(valueSlot_);
        return true;
    }
    // Both with the map's lock held, so that no change from another thread slips between
    // the map's answer and its tag.
    void Set(DWORD threadId, void* value) noexcept;
    void InvalidateAll() noexcept;

private:
    static uintptr_t Tag(DWORD threadId, uint32_t generation) noexcept {
        return (static_cast<uintptr_t>(generation) << 32) | threadId;
    }
    static void* ReadSlot(DWORD slot) noexcept {
        // The first 64 slots live in the TEB; reading them directly spares TlsGetValue's
        // clearing of the caller's last error, which a detour must keep.
        if (slot < TLS_MINIMUM_AVAILABLE) {
            return static_cast<const TebTlsView*>(FROSTVANE_CURRENT_TEB())->tlsSlots[slot];
        }
        const DWORD lastError = GetLastError();
        void* value = TlsGetValue(slot);
        SetLastError(lastError);
        return value;
    }
    // The documented start of the TEB up to its TLS slots.
    struct TebTlsView {
        void* reserved1[12];
        void* processEnvironmentBlock;
        void* reserved2[399];
        BYTE reserved3[1952];
        void* tlsSlots[TLS_MINIMUM_AVAILABLE];
    };

    DWORD valueSlot_ = TLS_OUT_OF_INDEXES;
    DWORD tagSlot_ = TLS_OUT_OF_INDEXES;
    bool usable_ = false;
    std::atomic<uint32_t> generation_{1};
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

// A set of thread ids.
class ThreadIdSet {
public:
    ThreadIdSet() noexcept = default;
    ThreadIdSet(const ThreadIdSet&) = delete;
    ThreadIdSet& operator=(const ThreadIdSet&) = delete;

    bool Contains(DWORD threadId) noexcept {
        void* cached;
        if (cache_.Get(threadId, cached)) {
            return cached != nullptr;
        }
        return ContainsInSet(threadId);
    }
    void Insert(DWORD threadId) noexcept;
    void Erase(DWORD threadId) noexcept;

private:
    bool ContainsInSet(DWORD threadId) noexcept;
    void NoteChange(DWORD threadId, bool member) noexcept;

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_set<DWORD> members_;
    ThreadEntryCache cache_;
};

extern ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
extern ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;
extern ThreadIdSet ThemeTextActiveSet;  // threads inside the unhooked DrawThemeTextEx

// True when the calling thread has no folder window or shows the Control Panel.
bool IsExcludedThread() noexcept;
