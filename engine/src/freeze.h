// Every other thread of the process, suspended for the life of the object, with the
// instruction pointer each one stood at.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "hook_engine.h"

namespace hook_engine {

struct FrozenThread {
    HANDLE handle;  // owned by the engine's list of known threads
    DWORD id;
    DWORD64 ip;  // 0 for a thread that has not begun to run
};

class FrozenThreads {
public:
    FrozenThreads() noexcept = default;
    FrozenThreads(const FrozenThreads&) = delete;
    FrozenThreads& operator=(const FrozenThreads&) = delete;
    ~FrozenThreads() { Thaw(); }

    // Suspends every other live thread, enumerating again until no new one appears, and
    // reads each one's instruction pointer. MH_ERROR_THREAD_FREEZE (and nothing left
    // suspended) when a live thread cannot be suspended or its context cannot be read.
    MH_STATUS Freeze() noexcept;
    void Thaw() noexcept;

    size_t Count() const noexcept { return count_; }
    const FrozenThread& operator[](size_t index) const noexcept { return threads_[index]; }
    bool AnyIpWithin(const void* begin, size_t size) const noexcept;
    // Moves the frozen thread's instruction pointer; false when its context cannot be written.
    bool SetIp(size_t index, DWORD64 ip) noexcept;

private:
    MH_STATUS Fail() noexcept;
    bool Add(HANDLE handle, DWORD id) noexcept;
    void Drop(size_t index) noexcept;

    // VirtualAlloc'd, never the heap: a suspended thread may hold the heap's lock.
    FrozenThread* threads_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

// Closes the thread handles and frees what thread enumeration keeps between freezes.
void ReleaseFreezeMemory() noexcept;

}  // namespace hook_engine
