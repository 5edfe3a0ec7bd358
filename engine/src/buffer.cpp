// Code blocks near the targets: finding free address space within reach, mapping sections
// twice, handing out, retiring and reclaiming slots.
#include "buffer.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "freeze.h"

namespace hook_engine {
namespace {

// Keeps every slot of a block reachable by rel32 and disp32 from anything near the target.
constexpr uintptr_t Reach = 0x7FF00000;
constexpr size_t BlockSize = 0x10000;
constexpr size_t SlotsPerBlock = BlockSize / SlotSize;
constexpr size_t Words = SlotsPerBlock / 64;
// Blocks per section: each section is mapped writable once, and each of its blocks maps its own
// slice executable near its targets, so a block after the section's first costs one view.
constexpr size_t PoolBlocks = 4;

struct Pool {
    Pool* next;
    HANDLE section;
    uint8_t* data;   // the writable view of the whole section
    unsigned taken;  // bit k: slice k is a block
};

// The first slot of each block holds its bookkeeping (data, never executed; written through
// the writable view, where the header lives); the others are code.
struct BlockHeader {
    BlockHeader* next;
    uint8_t* code;  // the executable view
    Pool* pool;     // the section it is a slice of
    size_t slice;
    size_t usedCount;
    size_t retiredCount;
    uint64_t used[Words];        // bit i: slot i handed out, or retired
    uint64_t retired[Words];     // bit i: slot i's hook removed, the slot not yet reclaimed
    uint64_t referenced[Words];  // ReclaimRetired's marks
};
static_assert(sizeof(BlockHeader) <= SlotSize);

BlockHeader* Blocks = nullptr;
Pool* Pools = nullptr;
size_t Retired = 0;

bool Test(const uint64_t* bits, size_t index) noexcept {
    return (bits[index / 64] >> (index % 64)) & 1;
}
void Set(uint64_t* bits, size_t index) noexcept {
    bits[index / 64] |= uint64_t{1} << (index % 64);
}
void Clear(uint64_t* bits, size_t index) noexcept {
    bits[index / 64] &= ~(uint64_t{1} << (index % 64));
}

uint8_t* Writable(BlockHeader* block, const uint8_t* code) noexcept {
    return reinterpret_cast<uint8_t*>(block) + (code - block->code);
}

BlockHeader* BlockOf(const uint8_t* code) noexcept {
    for (BlockHeader* block = Blocks; block; block = block->next) {
        if (code >= block->code && code < block->code + BlockSize) {
            return block;
        }
    }
    return nullptr;
}

bool BlockIsNear(const BlockHeader* block, uintptr_t target) noexcept {
    const auto distance = [](uintptr_t a, uintptr_t b) { return a > b ? a - b : b - a; };
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block->code);
    return distance(begin, target) < Reach && distance(begin + BlockSize, target) < Reach;
}

uintptr_t AlignDown(uintptr_t value, uintptr_t alignment) noexcept {
    return value / alignment * alignment;
}

// The nearest free, allocation-aligned block of address space below `start`, not under `floor`.
uintptr_t FreeBelow(uintptr_t start, uintptr_t floor, uintptr_t granularity) noexcept {
    uintptr_t address = AlignDown(start, granularity);
    while (address >= floor + granularity) {
        address -= granularity;
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info))) {
            break;
        }
        if (info.State == MEM_FREE && info.RegionSize >= BlockSize) {
            return address;
        }
        if (info.AllocationBase) {
            address = AlignDown(reinterpret_cast<uintptr_t>(info.AllocationBase), granularity);
        }
    }
    return 0;
}

// The nearest free, allocation-aligned block of address space above `start`, ending under
// `ceiling`.
uintptr_t FreeAbove(uintptr_t start, uintptr_t ceiling, uintptr_t granularity) noexcept {
    uintptr_t address = AlignDown(start, granularity) + granularity;
    while (address + BlockSize <= ceiling) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info))) {
            break;
        }
        if (info.State == MEM_FREE && info.RegionSize >= BlockSize) {
            return address;
        }
        const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        address = AlignDown(next + granularity - 1, granularity);
    }
    return 0;
}

// Both views of a new section, the executable one at `address`.
// A section with a free slice: one already made, or a new one mapped writable.
Pool* PoolWithRoom() noexcept {
    for (Pool* pool = Pools; pool; pool = pool->next) {
        if (pool->taken != (1u << PoolBlocks) - 1) {
            return pool;
        }
    }
    auto* pool = new (std::nothrow) Pool{nullptr, nullptr, nullptr, 0};
    if (!pool) {
        return nullptr;
    }
    pool->section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0,
                                       static_cast<DWORD>(PoolBlocks * BlockSize), nullptr);
    if (pool->section) {
        pool->data = static_cast<uint8_t*>(MapViewOfFile(pool->section, FILE_MAP_WRITE, 0, 0, 0));
    }
    if (!pool->data) {
        if (pool->section) {
            CloseHandle(pool->section);
        }
        delete pool;
        return nullptr;
    }
    pool->next = Pools;
    Pools = pool;
    return pool;
}

// Unmaps and closes a section none of whose slices is a block any more.
void DropPoolIfEmpty(Pool* pool) noexcept {
    if (pool->taken) {
        return;
    }
    for (Pool** link = &Pools; *link; link = &(*link)->next) {
        if (*link == pool) {
            *link = pool->next;
            break;
        }
    }
    UnmapViewOfFile(pool->data);
    CloseHandle(pool->section);
    delete pool;
}

// The pool's slice mapped executable at `address`, with its header in the writable view.
BlockHeader* MapBlock(Pool* pool, size_t slice, uintptr_t address) noexcept {
    void* code = MapViewOfFileEx(pool->section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0,
                                 static_cast<DWORD>(slice * BlockSize), BlockSize,
                                 reinterpret_cast<void*>(address));
    if (!code) {
        return nullptr;
    }
    auto* header = reinterpret_cast<BlockHeader*>(pool->data + slice * BlockSize);
    // A new section reads as zeros; each slot is filled with int3 when it is handed out, so
    // that only the pages in use are ever touched.
    std::memset(header, 0, sizeof(*header));
    header->code = static_cast<uint8_t*>(code);
    header->pool = pool;
    header->slice = slice;
    Set(header->used, 0);
    return header;
}

BlockHeader* AllocateBlock(uintptr_t target) noexcept {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uintptr_t granularity = info.dwAllocationGranularity;
    const uintptr_t minimum = reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress);
    const uintptr_t maximum = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
    const uintptr_t floor = target > minimum + Reach ? target - Reach : minimum;
    const uintptr_t ceiling = maximum - target > Reach ? target + Reach : maximum;

    Pool* pool = PoolWithRoom();
    if (!pool) {
        return nullptr;
    }
    const size_t slice = static_cast<size_t>(__builtin_ctz(~pool->taken));
    BlockHeader* header = nullptr;
    uintptr_t below = target;
    uintptr_t above = target;
    while (!header) {
        // Try the nearer of the next free places in both directions; a place taken meanwhile
        // by another thread only moves the search on.
        const uintptr_t down = below ? FreeBelow(below, floor, granularity) : 0;
        const uintptr_t up = above ? FreeAbove(above, ceiling, granularity) : 0;
        if (!down) {
            below = 0;
        }
        if (!up) {
            above = 0;
        }
        if (!down && !up) {
            break;
        }
        const bool takeDown = down && (!up || target - down <= up - target);
        const uintptr_t candidate = takeDown ? down : up;
        if (takeDown) {
            below = down;
        } else {
            above = up;
        }
        header = MapBlock(pool, slice, candidate);
    }
    if (!header) {
        DropPoolIfEmpty(pool);
        return nullptr;
    }
    pool->taken |= 1u << slice;
    header->next = Blocks;
    Blocks = header;
    return header;
}

void Release(BlockHeader* block, size_t index) noexcept {
    uint8_t* code = block->code + index * SlotSize;
    // A slot handed out again starts as int3, like a new one.
    FillMemory(Writable(block, code), SlotSize, 0xCC);
    FlushInstructionCache(GetCurrentProcess(), code, SlotSize);
    Clear(block->used, index);
    --block->usedCount;
}

struct Marks {
    uintptr_t low;
    uintptr_t high;
};

void Mark(uint64_t word, void* context) noexcept {
    const auto* marks = static_cast<const Marks*>(context);
    if (word < marks->low || word >= marks->high) {
        return;
    }
    for (BlockHeader* block = Blocks; block; block = block->next) {
        const uint64_t offset = word - reinterpret_cast<uintptr_t>(block->code);
        if (!block->retiredCount || offset >= BlockSize) {
            continue;
        }
        const size_t index = offset / SlotSize;
        if (Test(block->retired, index)) {
            Set(block->referenced, index);
        }
        return;
    }
}

// The blocks outlive the engine's sessions, not its module: when the module goes away (a DLL
// unloaded), the blocks that hold no slot in use or retired go with it.
struct EmptyBlocksReleaser {
    ~EmptyBlocksReleaser() { ReleaseEmptyBlocks(); }
} ReleaseAtUnload;

}  // namespace

uint8_t* AllocateSlot(const void* address) noexcept {
    const uintptr_t target = reinterpret_cast<uintptr_t>(address);
    BlockHeader* block = Blocks;
    while (block && !(block->usedCount < SlotsPerBlock - 1 && BlockIsNear(block, target))) {
        block = block->next;
    }
    if (!block) {
        block = AllocateBlock(target);
    }
    if (!block) {
        return nullptr;
    }
    for (size_t word = 0; word < Words; ++word) {
        if (block->used[word] == ~uint64_t{0}) {
            continue;
        }
        const size_t index = word * 64 + static_cast<size_t>(__builtin_ctzll(~block->used[word]));
        Set(block->used, index);
        ++block->usedCount;
        uint8_t* slot = block->code + index * SlotSize;
        // Executable code that only ever contains int3 until written.
        FillMemory(Writable(block, slot), SlotSize, 0xCC);
        return slot;
    }
    return nullptr;
}

bool WriteCode(uint8_t* at, const void* bytes, size_t size) noexcept {
    BlockHeader* block = BlockOf(at);
    if (!block) {
        return false;
    }
    std::memcpy(Writable(block, at), bytes, size);
    FlushInstructionCache(GetCurrentProcess(), at, size);
    return true;
}

bool WriteCodeWord(uint8_t* at, uint64_t value) noexcept {
    BlockHeader* block = BlockOf(at);
    if (!block) {
        return false;
    }
    InterlockedExchange64(reinterpret_cast<volatile LONG64*>(Writable(block, at)),
                          static_cast<LONG64>(value));
    FlushInstructionCache(GetCurrentProcess(), at, sizeof(value));
    return true;
}

void FreeSlot(uint8_t* slot) noexcept {
    if (BlockHeader* block = BlockOf(slot)) {
        Release(block, static_cast<size_t>(slot - block->code) / SlotSize);
    }
}

void RetireSlot(uint8_t* slot) noexcept {
    BlockHeader* block = BlockOf(slot);
    if (!block) {
        return;
    }
    const size_t index = static_cast<size_t>(slot - block->code) / SlotSize;
    if (Test(block->retired, index)) {
        return;
    }
    Set(block->retired, index);
    ++block->retiredCount;
    ++Retired;
}

void ReclaimRetired(const FrozenThreads& threads) noexcept {
    if (!Retired) {
        return;
    }
    Marks marks{~uintptr_t{0}, 0};
    for (BlockHeader* block = Blocks; block; block = block->next) {
        std::memset(block->referenced, 0, sizeof(block->referenced));
        if (!block->retiredCount) {
            continue;
        }
        const auto begin = reinterpret_cast<uintptr_t>(block->code);
        marks.low = begin < marks.low ? begin : marks.low;
        marks.high = begin + BlockSize > marks.high ? begin + BlockSize : marks.high;
    }
    threads.VisitWords(&Mark, &marks);
    for (BlockHeader* block = Blocks; block; block = block->next) {
        for (size_t index = 1; block->retiredCount && index < SlotsPerBlock; ++index) {
            if (!Test(block->retired, index) || Test(block->referenced, index)) {
                continue;
            }
            Clear(block->retired, index);
            --block->retiredCount;
            --Retired;
            Release(block, index);
        }
    }
}

void ReleaseEmptyBlocks() noexcept {
    for (BlockHeader** link = &Blocks; *link;) {
        BlockHeader* block = *link;
        if (block->usedCount) {
            link = &block->next;
            continue;
        }
        *link = block->next;
        Pool* pool = block->pool;
        UnmapViewOfFile(block->code);
        pool->taken &= ~(1u << block->slice);
        DropPoolIfEmpty(pool);
    }
}

}  // namespace hook_engine
