// Hand-assembled functions placed in executable memory, for tests of the engine.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace engine_test {

// One page: written while read-write, then PAGE_EXECUTE_READ like real code.
class CodeBuffer {
public:
    static constexpr size_t Size = 4096;

    CodeBuffer() noexcept {
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_) {
            std::memset(base_, 0xCC, Size);
        }
    }
    // A page about `distance` bytes from `anchor`: the first free 64 KiB-aligned place at or
    // after it, within 256 MiB; At(0) is null when there is none.
    CodeBuffer(const void* anchor, int64_t distance) noexcept {
        const int64_t start = (reinterpret_cast<int64_t>(anchor) + distance) & ~int64_t{0xFFFF};
        for (int64_t step = 0; !base_ && step < 4096; ++step) {
            base_ =
                static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(start + step * 0x10000),
                                                   Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        }
        if (base_) {
            std::memset(base_, 0xCC, Size);
        }
    }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;
    ~CodeBuffer() {
        if (base_) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }

    // Places bytes at `offset`; call Seal() when done.
    void Put(size_t offset, std::initializer_list<uint8_t> bytes) noexcept {
        std::memcpy(base_ + offset, bytes.begin(), bytes.size());
    }
    void Put32(size_t offset, int32_t value) noexcept {
        std::memcpy(base_ + offset, &value, sizeof(value));
    }
    void Put64(size_t offset, uint64_t value) noexcept {
        std::memcpy(base_ + offset, &value, sizeof(value));
    }
    bool Seal() noexcept {
        DWORD old;
        return VirtualProtect(base_, Size, PAGE_EXECUTE_READ, &old) &&
               FlushInstructionCache(GetCurrentProcess(), base_, Size);
    }

    uint8_t* At(size_t offset) const noexcept { return base_ + offset; }
    template <typename Fn>
    Fn* Function(size_t offset = 0) const noexcept {
        return reinterpret_cast<Fn*>(base_ + offset);
    }

private:
    uint8_t* base_ = nullptr;
};

template <typename T>
std::array<uint8_t, 16> EntryBytes(T* function) noexcept {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(function), bytes.size());
    return bytes;
}

// The code a trampoline handed out by MH_CreateHook leads to. Callers are given a stub,
// `lea r11,[rip-7]; jmp [rip+disp32]`, that jumps through a word to the trampoline's own code (a
// test of where a thread is moved to must look there); null when the word leads nowhere (the
// slot freed).
inline uint8_t* TrampolineCode(const void* trampoline) noexcept {
    const auto* stub = static_cast<const uint8_t*>(trampoline);
    const uint8_t lea[] = {0x4C, 0x8D, 0x1D, 0xF9, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(stub, lea, sizeof(lea)) != 0 || stub[7] != 0xFF || stub[8] != 0x25) {
        return nullptr;
    }
    int32_t disp;
    std::memcpy(&disp, stub + 9, sizeof(disp));
    uint64_t word;
    std::memcpy(&word, stub + 13 + disp, sizeof(word));
    return reinterpret_cast<uint8_t*>(word);
}

}  // namespace engine_test
