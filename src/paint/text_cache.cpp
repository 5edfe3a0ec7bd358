// The cache of composited text: entries in one list from most to least recently used, found
// through a hash map of their keys, all behind one lock (a hit holds it for one copy of a
// few kilobytes). Each entry's pixels are kept as runs when that is smaller (see pixel_runs.h).
// What the bound counts is what the heap gives: every block of an entry, of the map's nodes
// and of its buckets, with the heap's own header and rounding.
#include "paint/text_cache.h"

#include "paint/menu_theme.h"
#include "paint/pixel_runs.h"
#include "platform/scoped.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace Frostvane {

namespace {

struct Entry {
    Entry* newer = nullptr;
    Entry* older = nullptr;
    int width = 0;
    int height = 0;
    TextAnswer answer;
    size_t keySize = 0;
    bool asRuns = false;  // the pixels kept as runs, `runsSize` bytes, or as they are
    size_t runsSize = 0;
    size_t bytes = 0;  // what the heap gives for this entry's block

    unsigned char* key() noexcept { return reinterpret_cast<unsigned char*>(this + 1); }
    // After the key: the pixels, as runs or row after row.
    uint32_t* pixels() noexcept {
        const size_t offset = (keySize + alignof(uint32_t) - 1) / alignof(uint32_t);
        return reinterpret_cast<uint32_t*>(this + 1) + offset;
    }
    unsigned char* runs() noexcept { return reinterpret_cast<unsigned char*>(pixels()); }
};

// What a heap block of `size` bytes takes: its size rounded up to the heap's 16-byte granule,
// and a header of one granule before it (the 64-bit heaps of Windows and Wine keep at most
// that).
constexpr size_t HeapBlockBytes(size_t size) noexcept {
    constexpr size_t granule = 16;
    return (size + 2 * granule - 1) / granule * granule;
}

// What the heap holds beside the blocks, which no heap reports cheaply: free blocks between
// used ones and the rest of its pages. Filled with tiny texts under Wine, the process grew by
// some 450 KiB more than its blocks (reckoned with Wine's 8-byte headers); so the blocks stop
// a sixteenth short of the bound.
constexpr size_t BlocksBound = TextCacheBound - TextCacheBound / 16;

// The map's nodes and buckets where the standard allocator puts them, each counted in
// `counted`. (Not the process heap: a node would often take the head of the block the last
// text's pixels were written into and freed, which the next text would otherwise reuse.)
template <typename T>
struct CountedAllocator {
    using value_type = T;

    explicit CountedAllocator(size_t* counted) noexcept : counted(counted) {}
    template <typename U>
    CountedAllocator(const CountedAllocator<U>& other) noexcept : counted(other.counted) {}

    T* allocate(size_t count) {
        T* block = std::allocator<T>().allocate(count);
        *counted += HeapBlockBytes(count * sizeof(T));
        return block;
    }
    void deallocate(T* block, size_t count) noexcept {
        std::allocator<T>().deallocate(block, count);
        *counted -= HeapBlockBytes(count * sizeof(T));
    }
    template <typename U>
    bool operator==(const CountedAllocator<U>& other) const noexcept {
        return counted == other.counted;
    }

    size_t* counted;
};

using EntryMap = std::unordered_map<std::string_view, Entry*, std::hash<std::string_view>,
                                    std::equal_to<std::string_view>,
                                    CountedAllocator<std::pair<const std::string_view, Entry*>>>;

// The map with what its nodes and buckets take, so that a map taken out of use by a flush
// counts into its own figure while it is freed outside the lock.
struct Table {
    size_t mapBytes = HeapBlockBytes(sizeof(Table));  // the table itself among it
    EntryMap map{0, EntryMap::hasher(), EntryMap::key_equal(), EntryMap::allocator_type(&mapBytes)};
};

SRWLOCK cacheLock = SRWLOCK_INIT;
Table* entries = nullptr;  // made at the first keeping
Entry* newest = nullptr;
Entry* oldest = nullptr;
size_t entryBytes = 0;   // the entries' blocks
uint32_t keptUnder = 0;  // the theme generation the entries were drawn under

size_t HeldBytes() noexcept {
    return entryBytes + (entries ? entries->mapBytes : 0);
}

// A diagnostic switch: FROSTVANE_TEXT_CACHE=off draws every text afresh. Read once.
bool CacheIsOn() noexcept {
    static const bool on = [] {
        const KeepLastError callerError;
        wchar_t value[8] = {};
        const DWORD length = GetEnvironmentVariableW(L"FROSTVANE_TEXT_CACHE", value, 8);
        return !(length > 0 && length < 8 && lstrcmpiW(value, L"off") == 0);
    }();
    return on;
}

std::string_view KeyOf(const TextKey& key) noexcept {
    return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

void Unlink(Entry* entry) noexcept {
    (entry->newer ? entry->newer->older : newest) = entry->older;
    (entry->older ? entry->older->newer : oldest) = entry->newer;
    entry->newer = entry->older = nullptr;
}

void LinkNewest(Entry* entry) noexcept {
    entry->older = newest;
    entry->newer = nullptr;
    (newest ? newest->newer : oldest) = entry;
    newest = entry;
}

void Destroy(Entry* entry) noexcept {
    entry->~Entry();
    HeapFree(GetProcessHeap(), 0, entry);
}

// Takes the entry out of the map and the list; the caller destroys it.
void Remove(Entry* entry) noexcept {
    entries->map.erase(
        std::string_view(reinterpret_cast<const char*>(entry->key()), entry->keySize));
    Unlink(entry);
    entryBytes -= entry->bytes;
}

// Empties the cache under the lock; what it held is handed back to be freed after it.
void DetachAll(Table** table, Entry** all) noexcept {
    *table = entries;
    *all = newest;
    entries = nullptr;
    newest = oldest = nullptr;
    entryBytes = 0;
}

void FreeDetached(Table* table, Entry* all) noexcept {
    delete table;
    while (all) {
        Entry* next = all->older;
        Destroy(all);
        all = next;
    }
}

void CopyRows(uint32_t* to, int toStride, const uint32_t* from, int fromStride, int width,
              int height) noexcept {
    for (int row = 0; row < height; ++row) {
        std::memcpy(to + static_cast<size_t>(row) * toStride,
                    from + static_cast<size_t>(row) * fromStride,
                    static_cast<size_t>(width) * sizeof(uint32_t));
    }
}

}  // namespace

bool TakeCachedText(const TextKey& key, int width, int height, uint32_t* bits, int stride,
                    TextAnswer* answer) noexcept {
    if (!key.usable() || !CacheIsOn()) {
        return false;
    }
    const ExclusiveLock lock(cacheLock);
    if (!entries || keptUnder != ThemeGeneration()) {
        return false;  // a stale cache is flushed by the next keeping
    }
    const auto found = entries->map.find(KeyOf(key));
    if (found == entries->map.end()) {
        return false;
    }
    Entry* entry = found->second;
    if (entry->width != width || entry->height != height) {
        return false;
    }
    Unlink(entry);
    LinkNewest(entry);
    if (entry->asRuns) {
        ReadPixelRuns(entry->runs(), entry->runsSize, bits, stride, width, height);
    } else {
        CopyRows(bits, stride, entry->pixels(), width, width, height);
    }
    *answer = entry->answer;
    return true;
}

uint32_t TextCacheGeneration() noexcept {
    return ThemeGeneration();
}

void KeepCachedText(const TextKey& key, uint32_t drawnUnder, int width, int height,
                    const uint32_t* bits, int stride, const TextAnswer& answer) noexcept {
    if (!key.usable() || width <= 0 || height <= 0 || !CacheIsOn() ||
        drawnUnder != ThemeGeneration()) {
        return;  // what changed during the drawing may be in its pixels
    }
    const size_t pixelBytes = static_cast<size_t>(width) * height * sizeof(uint32_t);
    const size_t keyBytes =
        (key.size() + alignof(uint32_t) - 1) / alignof(uint32_t) * alignof(uint32_t);
    // One text never takes more than a sixteenth of the bound.
    if (HeapBlockBytes(sizeof(Entry) + keyBytes + pixelBytes) > TextCacheBound / 16) {
        return;
    }
    // Room for the pixels as they are, where the runs are written in one pass.
    const HANDLE heap = GetProcessHeap();
    const size_t most = sizeof(Entry) + keyBytes + pixelBytes;
    void* memory = HeapAlloc(heap, 0, most);
    if (!memory) {
        return;
    }
    auto* entry = new (memory) Entry;
    entry->width = width;
    entry->height = height;
    entry->answer = answer;
    entry->keySize = key.size();
    entry->bytes = HeapBlockBytes(most);
    std::memcpy(entry->key(), key.data(), key.size());
    entry->asRuns =
        WritePixelRuns(bits, stride, width, height, entry->runs(), pixelBytes, &entry->runsSize);
    if (entry->asRuns) {
        // Moved into a block of their size: no heap is promised to give back the rest of a
        // block shrunk in place, and the block left is the next text's, its pages touched.
        const size_t size = sizeof(Entry) + keyBytes + entry->runsSize;
        if (void* exact = HeapAlloc(heap, 0, size)) {
            std::memcpy(exact, memory, size);
            HeapFree(heap, 0, memory);
            entry = static_cast<Entry*>(exact);
            entry->bytes = HeapBlockBytes(size);
        }
    } else {
        CopyRows(entry->pixels(), width, bits, stride, width, height);
    }
    const std::string_view stored(reinterpret_cast<const char*>(entry->key()), entry->keySize);

    Entry* evicted = nullptr;  // chained through `older`, destroyed after the lock
    Table* staleTable = nullptr;
    Entry* stale = nullptr;
    {
        const ExclusiveLock lock(cacheLock);
        const uint32_t now = ThemeGeneration();
        if (drawnUnder != now) {
            evicted = entry;  // a change was heard of since the drawing began
            entry = nullptr;
        } else if (keptUnder != now) {
            DetachAll(&staleTable, &stale);  // what was kept under another generation goes
            keptUnder = now;
        }
        try {
            if (entry && !entries) {
                entries = new Table;
            }
            if (entry && !entries->map.emplace(stored, entry).second) {
                evicted = entry;  // another thread kept the same text meanwhile
                entry = nullptr;
            }
        } catch (...) {
            evicted = entry;
            entry = nullptr;
        }
        if (entry) {
            LinkNewest(entry);
            entryBytes += entry->bytes;
            while (HeldBytes() > BlocksBound && oldest && oldest != entry) {
                Entry* old = oldest;
                Remove(old);
                old->older = evicted;
                evicted = old;
            }
        }
    }
    FreeDetached(staleTable, stale);
    while (evicted) {
        Entry* next = evicted->older;
        Destroy(evicted);
        evicted = next;
    }
}

void FlushTextCache() noexcept {
    Table* flushed = nullptr;
    Entry* all = nullptr;
    {
        const ExclusiveLock lock(cacheLock);
        DetachAll(&flushed, &all);
        keptUnder = ThemeGeneration();
    }
    FreeDetached(flushed, all);
}

size_t TextCacheBytes() noexcept {
    const SharedLock lock(cacheLock);
    return HeldBytes();
}

}  // namespace Frostvane
