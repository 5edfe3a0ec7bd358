#include "buffer.h"

#include <windows.h>

#include "code_window.h"

namespace hook_engine {
namespace {

// Keeps every slot of a block reachable by rel32 and disp32 from anything near the target.
constexpr uintptr_t kReach = 0x7FF00000;
constexpr size_t kBlockSize = 0x10000;

// The first page of each block holds its bookkeeping (read-write data, never executed);
// the others are slots.
struct BlockHeader {
    BlockHeader* next;
    uint32_t usedSlots;  // bit i: slot page i + 1 is in use
};

BlockHeader* g_blocks = nullptr;

size_t PageSize() noexcept {
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}

size_t SlotsPerBlock() noexcept {
    return kBlockSize / PageSize() - 1;
}

uint8_t* SlotAt(BlockHeader* block, size_t index) noexcept {
    return reinterpret_cast<uint8_t*>(block) + (index + 1) * PageSize();
}

bool BlockIsNear(const BlockHeader* block, uintptr_t target) noexcept {
    const auto distance = [](uintptr_t a, uintptr_t b) { return a > b ? a - b : b - a; };
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    return distance(begin, target) < kReach && distance(begin + kBlockSize, target) < kReach;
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
        if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)))
            break;
        if (info.State == MEM_FREE && info.RegionSize >= kBlockSize)
            return address;
        if (info.AllocationBase)
            address = AlignDown(reinterpret_cast<uintptr_t>(info.AllocationBase), granularity);
    }
    return 0;
}

// The nearest free, allocation-aligned block of address space above `start`, ending under
// `ceiling`.
uintptr_t FreeAbove(uintptr_t start, uintptr_t ceiling, uintptr_t granularity) noexcept {
    uintptr_t address = AlignDown(start, granularity) + granularity;
    while (address + kBlockSize <= ceiling) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)))
            break;
        if (info.State == MEM_FREE && info.RegionSize >= kBlockSize)
            return address;
        const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        address = AlignDown(next + granularity - 1, granularity);
    }
    return 0;
}

BlockHeader* AllocateBlock(uintptr_t target) noexcept {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uintptr_t granularity = info.dwAllocationGranularity;
    const uintptr_t minimum = reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress);
    const uintptr_t maximum = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
    const uintptr_t floor = target > minimum + kReach ? target - kReach : minimum;
    const uintptr_t ceiling = maximum - target > kReach ? target + kReach : maximum;

    uintptr_t below = target;
    uintptr_t above = target;
    for (;;) {
        // Try the nearer of the next free places in both directions; a place taken meanwhile
        // by another thread only moves the search on.
        const uintptr_t down = below ? FreeBelow(below, floor, granularity) : 0;
        const uintptr_t up = above ? FreeAbove(above, ceiling, granularity) : 0;
        if (!down)
            below = 0;
        if (!up)
            above = 0;
        if (!down && !up)
            return nullptr;
        const bool takeDown = down && (!up || target - down <= up - target);
        const uintptr_t candidate = takeDown ? down : up;
        if (takeDown)
            below = down;
        else
            above = up;
        void* block = VirtualAlloc(reinterpret_cast<void*>(candidate), kBlockSize,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!block)
            continue;
        auto* header = static_cast<BlockHeader*>(block);
        // Slots are executable code that only ever contains int3 until written.
        uint8_t* firstSlot = SlotAt(header, 0);
        FillMemory(firstSlot, kBlockSize - PageSize(), 0xCC);
        DWORD old;
        if (!VirtualProtect(firstSlot, kBlockSize - PageSize(), PAGE_EXECUTE_READ, &old)) {
            VirtualFree(block, 0, MEM_RELEASE);
            return nullptr;
        }
        header->next = g_blocks;
        header->usedSlots = 0;
        g_blocks = header;
        return header;
    }
}

}  // namespace

size_t SlotSize() noexcept {
    return PageSize();
}

uint8_t* AllocateSlot(const void* address) noexcept {
    const uintptr_t target = reinterpret_cast<uintptr_t>(address);
    const uint32_t full = (1u << SlotsPerBlock()) - 1;
    BlockHeader* block = g_blocks;
    while (block && !(block->usedSlots != full && BlockIsNear(block, target)))
        block = block->next;
    if (!block)
        block = AllocateBlock(target);
    if (!block)
        return nullptr;
    for (size_t i = 0; i < SlotsPerBlock(); ++i) {
        if (!(block->usedSlots & (1u << i))) {
            block->usedSlots |= 1u << i;
            return SlotAt(block, i);
        }
    }
    return nullptr;
}

void FreeSlot(uint8_t* slot) noexcept {
    BlockHeader** link = &g_blocks;
    for (BlockHeader* block = g_blocks; block; link = &block->next, block = block->next) {
        uint8_t* begin = reinterpret_cast<uint8_t*>(block);
        if (slot < begin || slot >= begin + kBlockSize)
            continue;
        block->usedSlots &= ~(1u << ((slot - begin) / PageSize() - 1));
        if (block->usedSlots == 0) {
            *link = block->next;
            VirtualFree(block, 0, MEM_RELEASE);
        } else {
            // A slot handed out again starts as int3, like a new one.
            CodeWindow window(slot, PageSize(), PAGE_READWRITE);
            if (window.Open())
                FillMemory(slot, PageSize(), 0xCC);
        }
        return;
    }
}

}  // namespace hook_engine
