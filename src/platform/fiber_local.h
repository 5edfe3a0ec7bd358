// An object per thread in a fiber-local slot, made at its thread's first use. The slot's
// callback deletes it when the thread ends (the DLL's thread notifications are off) and, through
// FlsFree, for every thread at unload.
#pragma once

#include <windows.h>

#include <atomic>
#include <new>

#include "platform/scoped.h"

namespace Frostvane {

template <typename T>
class FiberLocal {
public:
    // The calling thread's object, made on first use; null when no slot or memory is left.
    T* Get() noexcept {
        const DWORD slot = Slot();
        if (slot == FLS_OUT_OF_INDEXES) {
            return nullptr;
        }
        auto* object = static_cast<T*>(FlsGetValue(slot));
        if (!object) {
            object = new (std::nothrow) T;
            if (object && !FlsSetValue(slot, object)) {
                delete object;
                object = nullptr;
            }
        }
        return object;
    }

    // The calling thread's object if it has one; never makes one.
    T* Find() const noexcept {
        const DWORD slot = slot_.load(std::memory_order_acquire);
        return slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<T*>(FlsGetValue(slot));
    }

    // Deletes every thread's object and gives the slot back.
    void FreeAll() noexcept {
        const ExclusiveLock lock(lock_);
        const DWORD slot = slot_.exchange(FLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
        if (slot != FLS_OUT_OF_INDEXES) {
            FlsFree(slot);  // calls Delete for every thread's object
        }
    }

private:
    static void WINAPI Delete(void* value) noexcept { delete static_cast<T*>(value); }

    DWORD Slot() noexcept {
        DWORD slot = slot_.load(std::memory_order_acquire);
        if (slot != FLS_OUT_OF_INDEXES) {
            return slot;
        }
        const ExclusiveLock lock(lock_);
        slot = slot_.load(std::memory_order_relaxed);
        if (slot == FLS_OUT_OF_INDEXES) {
            slot = FlsAlloc(Delete);
            slot_.store(slot, std::memory_order_release);
        }
        return slot;
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::atomic<DWORD> slot_{FLS_OUT_OF_INDEXES};
};

}  // namespace Frostvane
