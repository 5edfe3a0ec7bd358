// What the engine may do with memory it is handed, asked of the system at each use.
#include "memory_probe.h"

#include <windows.h>

namespace hook_engine {
namespace {

constexpr DWORD Executable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD Readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool IsReadable(const MEMORY_BASIC_INFORMATION& info) noexcept {
    return info.State == MEM_COMMIT && !(info.Protect & PAGE_GUARD) && (info.Protect & Readable);
}

}  // namespace

// Asked anew at each creation: a detour's page may have been made writable or freed since the
// last one (the engine never reads it, only jumps to it).
bool IsDetourExecutable(const void* address) noexcept {
    MEMORY_BASIC_INFORMATION info;
    return address && VirtualQuery(address, &info, sizeof(info)) && info.State == MEM_COMMIT &&
           !(info.Protect & PAGE_GUARD) && (info.Protect & Executable);
}

MH_STATUS ProbeCode(const uint8_t* address, size_t wanted, size_t* readable,
                    const void** allocationBase) noexcept {
    MEMORY_BASIC_INFORMATION info;
    if (!address || !VirtualQuery(address, &info, sizeof(info)) || info.State != MEM_COMMIT ||
        !(info.Protect & Executable)) {
        return MH_ERROR_NOT_EXECUTABLE;
    }
    if (!IsReadable(info)) {
        return MH_ERROR_MEMORY_PROTECT;
    }
    if (allocationBase) {
        *allocationBase = info.AllocationBase;
    }
    size_t count = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - address;
    while (count < wanted) {
        if (!VirtualQuery(address + count, &info, sizeof(info)) || !IsReadable(info)) {
            break;
        }
        count = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - address;
    }
    *readable = count < wanted ? count : wanted;
    return MH_OK;
}

size_t ReadableBytes(const uint8_t* address, size_t wanted) noexcept {
    size_t readable = 0;
    while (readable < wanted) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(address + readable, &info, sizeof(info)) || !IsReadable(info)) {
            break;
        }
        readable = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - address;
    }
    return readable < wanted ? readable : wanted;
}

}  // namespace hook_engine
