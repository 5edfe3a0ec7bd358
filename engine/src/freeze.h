// Every other thread of the process, suspended for the life of the object, with the
// instruction pointer, stack pointer and registers each one stood with. No thread handle outlives
// the freeze that opened it: a handle would keep an ended thread's object alive.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "hook_engine.h"

namespace hook_engine {

// General-purpose registers kept of each thread besides its instruction and stack pointers.
constexpr size_t KeptRegisters = 15;
// Rax, Rcx, Rdx, Rbx, Rbp, Rsi, Rdi, R8 to R15: r11's place among them.
constexpr size_t RegisterR11 = 10;

struct FrozenThread {
    HANDLE handle;  // opened by the freeze, closed when it thaws
    DWORD id;
    uintptr_t teb;   // null for a thread that has not begun to run
    bool suspended;  // false for the calling thread and for one that had ended
    DWORD64 ip;      // 0 for a thread that has not begun to run
    DWORD64 sp;
    DWORD64 registers[KeptRegisters];
};

// Called with every word a frozen thread may hold an address of code in.
using WordVisitor = void (*)(uint64_t word, void* context);

class FrozenThreads {
public:
    FrozenThreads() noexcept = default;
    FrozenThreads(const FrozenThreads&) = delete;
    FrozenThreads& operator=(const FrozenThreads&) = delete;
    ~FrozenThreads() { Thaw(); }

    // Suspends every other live thread, walking the process's threads until no new one
    // appears, and reads each one's context. MH_ERROR_THREAD_FREEZE (and nothing left
    // suspended) when a live thread cannot be suspended or its context cannot be read. The
    // list also holds the calling thread and any thread met that had ended, not suspended and
    // with an instruction pointer of 0.
    MH_STATUS Freeze() noexcept;
    void Thaw() noexcept;

    size_t Count() const noexcept { return count_; }
    const FrozenThread& operator[](size_t index) const noexcept { return threads_[index]; }
    // Visits each frozen thread's instruction pointer, registers and the words of its stack
    // from its stack pointer to the stack's base, then the words of the calling thread's stack.
    void VisitWords(WordVisitor visit, void* context) const noexcept;
    // Moves the frozen thread's instruction pointer; false when its context cannot be written.
    bool SetIp(size_t index, DWORD64 ip) noexcept;

private:
    MH_STATUS Fail() noexcept;
    bool Add(HANDLE handle, DWORD id, uintptr_t teb, bool suspended) noexcept;
    void Drop(size_t index) noexcept;
    const FrozenThread* Find(DWORD id) const noexcept;
    HANDLE LastLive(DWORD self) const noexcept;
    MH_STATUS Walk(DWORD self) noexcept;
    MH_STATUS ReadContexts(size_t first) noexcept;

    // VirtualAlloc'd, never the heap: a suspended thread may hold the heap's lock.
    FrozenThread* threads_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

}  // namespace hook_engine
