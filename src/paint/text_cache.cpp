// The cache of composited text: entries in one list from most to least recently used, found
// through a hash map of their keys, all behind one lock (a hit holds it for one copy of a
// few kilobytes). Each entry's pixels are kept as runs when that is smaller (see pixel_runs.h).
#include "paint/text_cache.h"

#include "paint/menu_theme.h"
#include "paint/pixel_runs.h"
#include "platform/scoped.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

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
    size_t bytes = 0;  // all that this entry holds, its map node included

    unsigned char* key() noexcept { return reinterpret_cast<unsigned char*>(this + 1); }
    // After the key: the pixels, as runs or row after row.
    uint32_t* pixels() noexcept {
        const size_t offset = (keySize + alignof(uint32_t) - 1) / alignof(uint32_t);
        return reinterpret_cast<uint32_t*>(this + 1) + offset;
    }
    unsigned char* runs() noexcept { return reinterpret_cast<unsigned char*>(pixels()); }
};

// What a map node and its share of the buckets cost, about.
constexpr size_t MapNodeBytes = 64;

SRWLOCK cacheLock = SRWLOCK_INIT;
std::unordered_map<std::string_view, Entry*>* entries = nullptr;  // made at the first keeping
Entry* newest = nullptr;
Entry* oldest = nullptr;
size_t heldBytes = 0;
uint32_t keptUnder = 0;  // the theme generation the entries were drawn under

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
    entries->erase(std::string_view(reinterpret_cast<const char*>(entry->key()), entry->keySize));
    Unlink(entry);
    heldBytes -= entry->bytes;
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
    const auto found = entries->find(KeyOf(key));
    if (found == entries->end()) {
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

void KeepCachedText(const TextKey& key, int width, int height, const uint32_t* bits, int stride,
                    const TextAnswer& answer) noexcept {
    if (!key.usable() || width <= 0 || height <= 0 || !CacheIsOn()) {
        return;
    }
    const uint32_t generation = ThemeGeneration();
    const size_t pixelBytes = static_cast<size_t>(width) * height * sizeof(uint32_t);
    const size_t keyBytes =
        (key.size() + alignof(uint32_t) - 1) / alignof(uint32_t) * alignof(uint32_t);
    const size_t bytes = sizeof(Entry) + keyBytes + pixelBytes + MapNodeBytes;
    // One text never takes more than a sixteenth of the bound.
    if (bytes > TextCacheBound / 16) {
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
    entry->bytes = bytes;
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
            entry->bytes = size + MapNodeBytes;
        }
    } else {
        CopyRows(entry->pixels(), width, bits, stride, width, height);
    }
    const std::string_view stored(reinterpret_cast<const char*>(entry->key()), entry->keySize);

    if (keptUnder != generation) {
        FlushTextCache();
    }
    Entry* evicted = nullptr;  // chained through `older`, destroyed after the lock
    {
        const ExclusiveLock lock(cacheLock);
        keptUnder = generation;
        try {
            if (!entries) {
                entries = new std::unordered_map<std::string_view, Entry*>;
            }
            if (!entries->emplace(stored, entry).second) {
                evicted = entry;  // another thread kept the same text meanwhile
                entry = nullptr;
            }
        } catch (...) {
            evicted = entry;
            entry = nullptr;
        }
        if (entry) {
            LinkNewest(entry);
            heldBytes += entry->bytes;
            while (heldBytes > TextCacheBound && oldest && oldest != entry) {
                Entry* old = oldest;
                Remove(old);
                old->older = evicted;
                evicted = old;
            }
        }
    }
    while (evicted) {
        Entry* next = evicted->older;
        Destroy(evicted);
        evicted = next;
    }
}

void FlushTextCache() noexcept {
    std::unordered_map<std::string_view, Entry*>* flushed = nullptr;
    Entry* all = nullptr;
    {
        const ExclusiveLock lock(cacheLock);
        flushed = entries;
        all = newest;
        entries = nullptr;
        newest = oldest = nullptr;
        heldBytes = 0;
        keptUnder = ThemeGeneration();
    }
    delete flushed;
    while (all) {
        Entry* next = all->older;
        Destroy(all);
        all = next;
    }
}

size_t TextCacheBytes() noexcept {
    const SharedLock lock(cacheLock);
    return heldBytes;
}

}  // namespace Frostvane
