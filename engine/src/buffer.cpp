// Code blocks near the targets: finding free address space within reach, handing out, sealing,
// retiring and reclaiming slots.
#include "buffer.h"

#include <windows.h>

#include <cstring>

#include "freeze.h"

namespace hook_engine {
namespace {

// Keeps every slot of a block reachable by rel32 and disp32 from anything near the target.
constexpr uintptr_t Reach = 0x7FF00000;
constexpr size_t BlockSize = 0x10000;
constexpr size_t PageSize = 0x1000;
constexpr size_t StubSize = 16;
constexpr size_t FirstCodePage = 2;
constexpr size_t CodePages = BlockSize / PageSize - FirstCodePage;
constexpr size_t SlotsPerPage = PageSize / SlotSize;
constexpr size_t Slots = CodePages * SlotsPerPage;
constexpr size_t Words = (Slots + 63) / 64;
static_assert(Slots * StubSize <= PageSize);
static_assert(CodePages <= 16, "code pages are counted in a 16-bit mask");

// lea r11, [rip-7] (the stub's own address); jmp [rip+disp32] (its data word); int3 padding.
constexpr uint8_t StubCode[StubSize] = {0x4C, 0x8D, 0x1D, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x25, 0x00, 0x00, 0x00, 0x00, 0xCC, 0xCC, 0xCC};
constexpr size_t StubJumpEnd = 13;  // where the jump's displacement counts from

// The first page of each block (read-write, never executable).
struct BlockHeader {
    BlockHeader* next;
    uint16_t sealed;             // bit p: code page p is read-execute
    uint64_t used[Words];        // bit i: slot i handed out, or retired
    uint64_t retired[Words];     // bit i: slot i's hook removed, the slot not yet reclaimed
    uint64_t referenced[Words];  // ReclaimRetired's marks
    uint64_t relayWords[Slots];  // where each relay leads
    uint8_t* stubs;              // the slots' stubs: a range of the image's, or page 1
    uint64_t* stubWords;         // where each stub leads: beside the image's stubs, or below
    uint64_t ownStubWords[Slots];
};
static_assert(sizeof(BlockHeader) <= PageSize);

BlockHeader* Blocks = nullptr;
size_t Retired = 0;

// Stubs need no reach to their slot (they jump through a whole 8-byte word), so the first
// blocks' stubs lie in the engine's own image, read-execute from its loading: a block made then
// writes no stub page and changes no protection (about 10-14 us under Wine in a fresh process).
// Later blocks write and seal a stub page of their own.
constexpr size_t ImageRanges = 4;
BlockHeader* ImageRangeOwner[ImageRanges] = {};
static_assert(ImageRanges * Slots == 896, "the count in the image's stubs below");

}  // namespace
}  // namespace hook_engine

// The image's stubs, ImageRanges * Slots of them, each `lea r11,[rip-7]; jmp [rip+disp32]`
// through its word in the image's writable data, as the stubs of a block's page 1.
asm(".section .text$hook_engine_stubs,\"xr\"\n"
    ".p2align 12\n"
    "hook_engine_image_stubs:\n"
    ".set hook_engine_stub, 0\n"
    ".rept 896\n"
    "lea -7(%rip), %r11\n"
    "jmp *hook_engine_image_stub_words+8*hook_engine_stub(%rip)\n"
    "int3\nint3\nint3\n"
    ".set hook_engine_stub, hook_engine_stub+1\n"
    ".endr\n"
    ".bss\n"
    ".p2align 3\n"
    "hook_engine_image_stub_words:\n"
    ".space 8*896\n"
    ".text\n");
extern "C" uint8_t hook_engine_image_stubs[];
extern "C" uint64_t hook_engine_image_stub_words[];

namespace hook_engine {
namespace {

bool Test(const uint64_t* bits, size_t index) noexcept {
    return (bits[index / 64] >> (index % 64)) & 1;
}
void Set(uint64_t* bits, size_t index) noexcept {
    bits[index / 64] |= uint64_t{1} << (index % 64);
}
void Clear(uint64_t* bits, size_t index) noexcept {
    bits[index / 64] &= ~(uint64_t{1} << (index % 64));
}

uint8_t* BaseOf(const BlockHeader* block) noexcept {
    return reinterpret_cast<uint8_t*>(const_cast<BlockHeader*>(block));
}
uint8_t* SlotAt(const BlockHeader* block, size_t index) noexcept {
    return BaseOf(block) + (FirstCodePage + index / SlotsPerPage) * PageSize +
           index % SlotsPerPage * SlotSize;
}
uint8_t* StubAt(const BlockHeader* block, size_t index) noexcept {
    return block->stubs + index * StubSize;
}
size_t PageOf(size_t index) noexcept {
    return index / SlotsPerPage;
}

BlockHeader* BlockOf(const void* code) noexcept {
    const auto* at = static_cast<const uint8_t*>(code);
    for (BlockHeader* block = Blocks; block; block = block->next) {
        if (at >= BaseOf(block) && at < BaseOf(block) + BlockSize) {
            return block;
        }
    }
    return nullptr;
}

// Whether `at` lies in the block or among its stubs.
bool Holds(const BlockHeader* block, uintptr_t at) noexcept {
    return at - reinterpret_cast<uintptr_t>(block) < BlockSize ||
           at - reinterpret_cast<uintptr_t>(block->stubs) < Slots * StubSize;
}

// The slot that `at` (which the block holds) lies in, its code or its stub; Slots for the
// block's first two pages outside its stubs.
size_t IndexAt(const BlockHeader* block, const void* at) noexcept {
    const auto* byte = static_cast<const uint8_t*>(at);
    if (const auto stub = static_cast<size_t>(byte - block->stubs); stub < Slots * StubSize) {
        return stub / StubSize;
    }
    const auto offset = static_cast<size_t>(byte - BaseOf(block));
    if (offset < FirstCodePage * PageSize || offset >= BlockSize) {
        return Slots;
    }
    return (offset / PageSize - FirstCodePage) * SlotsPerPage + offset % PageSize / SlotSize;
}

// The slot whose code begins at `slot`, in use; Slots for anything else.
size_t SlotIndex(const BlockHeader* block, const uint8_t* slot) noexcept {
    const size_t index = IndexAt(block, slot);
    return index < Slots && SlotAt(block, index) == slot && Test(block->used, index) ? index
                                                                                     : Slots;
}

bool BlockIsNear(const BlockHeader* block, uintptr_t target) noexcept {
    const auto distance = [](uintptr_t a, uintptr_t b) { return a > b ? a - b : b - a; };
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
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

// Writes and seals the block's own page of stubs, for a block that has no range of the image's.
bool MakeStubPage(BlockHeader* header) noexcept {
    uint8_t* stubs = BaseOf(header) + PageSize;
    for (size_t index = 0; index < Slots; ++index) {
        uint8_t* stub = stubs + index * StubSize;
        std::memcpy(stub, StubCode, StubSize);
        const auto word = reinterpret_cast<uint8_t*>(&header->ownStubWords[index]);
        const auto disp = static_cast<int32_t>(word - (stub + StubJumpEnd));
        std::memcpy(stub + StubJumpEnd - sizeof(disp), &disp, sizeof(disp));
    }
    FillMemory(stubs + Slots * StubSize, PageSize - Slots * StubSize, 0xCC);
    DWORD old;
    if (!VirtualProtect(stubs, PageSize, PAGE_EXECUTE_READ, &old)) {
        return false;
    }
    FlushInstructionCache(GetCurrentProcess(), stubs, PageSize);
    header->stubs = stubs;
    header->stubWords = header->ownStubWords;
    return true;
}

// Gives the block its stubs: a free range of the image's, else a page of its own.
bool GiveStubs(BlockHeader* header) noexcept {
    for (size_t range = 0; range < ImageRanges; ++range) {
        if (!ImageRangeOwner[range]) {
            ImageRangeOwner[range] = header;
            header->stubs = hook_engine_image_stubs + range * Slots * StubSize;
            header->stubWords = hook_engine_image_stub_words + range * Slots;
            return true;
        }
    }
    return MakeStubPage(header);
}

// The system's allocation granularity and address range, which do not change: asked once (a
// call into the system under Wine).
const SYSTEM_INFO& SystemInfo() noexcept {
    static SYSTEM_INFO info;
    static bool asked = false;
    if (!asked) {
        GetSystemInfo(&info);
        asked = true;
    }
    return info;
}

// `below` is where the search below the target begins: the target itself, or the start of the
// allocation it lies in, when the creation has just learnt it.
BlockHeader* AllocateBlock(uintptr_t target, uintptr_t below) noexcept {
    const SYSTEM_INFO& info = SystemInfo();
    const uintptr_t granularity = info.dwAllocationGranularity;
    const uintptr_t minimum = reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress);
    const uintptr_t maximum = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress);
    const uintptr_t floor = target > minimum + Reach ? target - Reach : minimum;
    const uintptr_t ceiling = maximum - target > Reach ? target + Reach : maximum;

    // Below the target first, then above: the first free place found within reach will do, and
    // each step of a search is a VirtualQuery (a call into the system). A place taken meanwhile
    // by another thread only moves the search on.
    void* base = nullptr;
    for (; !base;) {
        below = FreeBelow(below, floor, granularity);
        if (!below) {
            break;
        }
        base = VirtualAlloc(reinterpret_cast<void*>(below), BlockSize, MEM_RESERVE | MEM_COMMIT,
                            PAGE_READWRITE);
    }
    for (uintptr_t above = target; !base;) {
        above = FreeAbove(above, ceiling, granularity);
        if (!above) {
            return nullptr;
        }
        base = VirtualAlloc(reinterpret_cast<void*>(above), BlockSize, MEM_RESERVE | MEM_COMMIT,
                            PAGE_READWRITE);
    }
    auto* header = static_cast<BlockHeader*>(base);
    if (!GiveStubs(header)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    // The code pages read as zeros; each slot is filled with int3 when it is handed out, so
    // that only the pages in use are ever touched.
    header->next = Blocks;
    Blocks = header;
    return header;
}

// Makes a sealed page that holds nothing any more writable again: nothing refers to any slot of
// it, so it may stop being executable.
bool Unseal(BlockHeader* block, size_t page) noexcept {
    DWORD old;
    if (!VirtualProtect(SlotAt(block, page * SlotsPerPage), PageSize, PAGE_READWRITE, &old)) {
        return false;
    }
    block->sealed = static_cast<uint16_t>(block->sealed & ~(1u << page));
    return true;
}

uint64_t TakenIn(const BlockHeader* block, size_t page) noexcept {
    const size_t first = page * SlotsPerPage;
    return (block->used[first / 64] >> (first % 64)) & 0xFFFF;
}

// A free slot in a page still writable, else in a sealed page that holds nothing any more (made
// writable again); Slots when there is none.
size_t FreeSlotIn(BlockHeader* block) noexcept {
    size_t emptySealed = Slots;
    for (size_t page = 0; page < CodePages; ++page) {
        const size_t first = page * SlotsPerPage;
        const uint64_t taken = TakenIn(block, page);
        const bool sealed = (block->sealed >> page) & 1;
        if (!sealed && taken != 0xFFFF) {
            return first + static_cast<size_t>(__builtin_ctz(~static_cast<unsigned>(taken)));
        }
        if (sealed && !taken && emptySealed == Slots) {
            emptySealed = first;
        }
    }
    return emptySealed < Slots && Unseal(block, PageOf(emptySealed)) ? emptySealed : Slots;
}

void Release(BlockHeader* block, size_t index) noexcept {
    // A freed slot's code stays as it is until the slot is handed out again; nothing may enter
    // it any more, through its relay or its stub.
    block->relayWords[index] = 0;
    block->stubWords[index] = 0;
    Clear(block->used, index);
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
        if (!Holds(block, word)) {
            continue;
        }
        const size_t index = IndexAt(block, reinterpret_cast<const void*>(word));
        if (index < Slots && Test(block->retired, index)) {
            Set(block->referenced, index);
        }
        return;
    }
}

// MH_Uninitialize frees the blocks left empty; those emptied later (their retired code reclaimed
// by a later session) or never emptied by an uninitialise go when the engine's module does (a
// DLL unloaded), if they hold no slot in use or retired.
struct EmptyBlocksReleaser {
    ~EmptyBlocksReleaser() { ReleaseEmptyBlocks(); }
} ReleaseAtUnload;

}  // namespace

uint8_t* AllocateSlot(const void* address, const void* allocationBase) noexcept {
    const uintptr_t target = reinterpret_cast<uintptr_t>(address);
    size_t index = Slots;
    BlockHeader* block = Blocks;
    for (; block; block = block->next) {
        if (BlockIsNear(block, target) && (index = FreeSlotIn(block)) < Slots) {
            break;
        }
    }
    if (!block) {
        const auto below = reinterpret_cast<uintptr_t>(allocationBase);
        block = AllocateBlock(target, below && below <= target ? below : target);
        index = 0;
    }
    if (!block) {
        return nullptr;
    }
    Set(block->used, index);
    block->relayWords[index] = 0;
    block->stubWords[index] = 0;
    uint8_t* slot = SlotAt(block, index);
    FillMemory(slot, SlotSize, 0xCC);
    return slot;
}

bool WriteSlot(uint8_t* slot, const void* bytes, size_t size, const void* target) noexcept {
    BlockHeader* block = BlockOf(slot);
    const size_t index = block ? SlotIndex(block, slot) : Slots;
    if (index == Slots || ((block->sealed >> PageOf(index)) & 1) || size > SlotSize) {
        return false;
    }
    std::memcpy(slot, bytes, size);
    block->stubWords[index] = reinterpret_cast<uint64_t>(target);
    return true;
}

bool SealSlot(uint8_t* slot) noexcept {
    BlockHeader* block = BlockOf(slot);
    const size_t index = block ? SlotIndex(block, slot) : Slots;
    if (index == Slots) {
        return false;
    }
    const size_t page = PageOf(index);
    if ((block->sealed >> page) & 1) {
        return true;
    }
    uint8_t* code = SlotAt(block, page * SlotsPerPage);
    DWORD old;
    if (!VirtualProtect(code, PageSize, PAGE_EXECUTE_READ, &old)) {
        return false;
    }
    FlushInstructionCache(GetCurrentProcess(), code, PageSize);
    block->sealed = static_cast<uint16_t>(block->sealed | (1u << page));
    // The stubs that led to their targets lead to the trampolines now: the same code, until a
    // target is patched.
    for (size_t i = page * SlotsPerPage; i < (page + 1) * SlotsPerPage; ++i) {
        if (Test(block->used, i)) {
            const auto trampoline = reinterpret_cast<LONG64>(SlotAt(block, i) + RelaySize);
            InterlockedExchange64(reinterpret_cast<volatile LONG64*>(&block->stubWords[i]),
                                  trampoline);
        }
    }
    return true;
}

uint8_t* StubOf(const uint8_t* slot) noexcept {
    BlockHeader* block = BlockOf(slot);
    const size_t index = block ? SlotIndex(block, slot) : Slots;
    return index < Slots ? StubAt(block, index) : nullptr;
}

uint64_t* RelayWordOf(const uint8_t* slot) noexcept {
    BlockHeader* block = BlockOf(slot);
    const size_t index = block ? SlotIndex(block, slot) : Slots;
    return index < Slots ? &block->relayWords[index] : nullptr;
}

void FreeSlot(uint8_t* slot) noexcept {
    BlockHeader* block = BlockOf(slot);
    if (const size_t index = block ? SlotIndex(block, slot) : Slots; index < Slots) {
        Release(block, index);
    }
}

void RetireSlot(uint8_t* slot) noexcept {
    BlockHeader* block = BlockOf(slot);
    const size_t index = block ? SlotIndex(block, slot) : Slots;
    if (index == Slots || Test(block->retired, index)) {
        return;
    }
    Set(block->retired, index);
    ++Retired;
}

void ReclaimRetired(const FrozenThreads& threads) noexcept {
    if (!Retired) {
        return;
    }
    Marks marks{~uintptr_t{0}, 0};
    for (BlockHeader* block = Blocks; block; block = block->next) {
        std::memset(block->referenced, 0, sizeof(block->referenced));
        const auto begin = reinterpret_cast<uintptr_t>(block);
        const auto stubs = reinterpret_cast<uintptr_t>(block->stubs);
        marks.low = begin < marks.low ? begin : marks.low;
        marks.low = stubs < marks.low ? stubs : marks.low;
        marks.high = begin + BlockSize > marks.high ? begin + BlockSize : marks.high;
        marks.high = stubs + Slots * StubSize > marks.high ? stubs + Slots * StubSize : marks.high;
    }
    threads.VisitWords(&Mark, &marks);
    for (BlockHeader* block = Blocks; block; block = block->next) {
        for (size_t index = 0; Retired && index < Slots; ++index) {
            if (!Test(block->retired, index) || Test(block->referenced, index)) {
                continue;
            }
            Clear(block->retired, index);
            --Retired;
            Release(block, index);
        }
        // A page emptied here is made writable under this freeze, whose cost dwarfs the call,
        // rather than by the next creation.
        for (size_t page = 0; page < CodePages; ++page) {
            if (((block->sealed >> page) & 1) && !TakenIn(block, page)) {
                Unseal(block, page);
            }
        }
    }
}

void ReleaseEmptyBlocks() noexcept {
    for (BlockHeader** link = &Blocks; *link;) {
        BlockHeader* block = *link;
        bool empty = true;
        for (uint64_t bits : block->used) {
            empty = empty && !bits;
        }
        if (!empty) {
            link = &block->next;
            continue;
        }
        *link = block->next;
        for (BlockHeader*& owner : ImageRangeOwner) {
            owner = owner == block ? nullptr : owner;
        }
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

}  // namespace hook_engine
