#include "freeze.h"

#include <cstring>

namespace hook_engine {
namespace {

// One call that lists every thread of every process: cheaper than a handle walk (one
// wineserver round trip under Wine, where every thread call is one).
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
// Offsets in SYSTEM_PROCESS_INFORMATION and SYSTEM_THREAD_INFORMATION (x64).
constexpr size_t kProcessNextEntry = 0x00;
constexpr size_t kProcessThreadCount = 0x04;
constexpr size_t kProcessId = 0x50;
constexpr size_t kProcessThreads = 0x100;
constexpr size_t kThreadSize = 0x50;
constexpr size_t kThreadId = 0x30;

constexpr DWORD kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | SYNCHRONIZE;

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

uint8_t* g_list = nullptr;
size_t g_listSize = 0;

QuerySystemInformation QueryFunction() noexcept {
    static const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    return query;
}

template <typename T>
T Read(const uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// This process's entry of the system's process list, or null.
const uint8_t* ListThisProcess() noexcept {
    const QuerySystemInformation query = QueryFunction();
    if (!query)
        return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!g_list) {
            g_listSize = g_listSize ? g_listSize : 0x40000;
            g_list = static_cast<uint8_t*>(
                VirtualAlloc(nullptr, g_listSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if (!g_list)
                return nullptr;
        }
        ULONG needed = 0;
        const LONG status =
            query(kSystemProcessInformation, g_list, static_cast<ULONG>(g_listSize), &needed);
        if (status == kStatusInfoLengthMismatch) {
            VirtualFree(g_list, 0, MEM_RELEASE);
            g_list = nullptr;
            g_listSize = (needed > g_listSize ? needed : g_listSize) * 2;
            continue;
        }
        if (status < 0)
            return nullptr;
        const uintptr_t self = GetCurrentProcessId();
        for (const uint8_t* entry = g_list;;) {
            if (Read<uintptr_t>(entry + kProcessId) == self)
                return entry;
            const ULONG next = Read<ULONG>(entry + kProcessNextEntry);
            if (!next)
                return nullptr;
            entry += next;
        }
    }
    return nullptr;
}

bool HasExited(HANDLE thread, DWORD wait) noexcept {
    return WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
}

}  // namespace

bool FrozenThreads::Contains(DWORD id) const noexcept {
    for (size_t i = 0; i < count_; ++i)
        if (threads_[i].id == id)
            return true;
    return false;
}

bool FrozenThreads::Add(HANDLE handle, DWORD id) noexcept {
    if (count_ == capacity_) {
        const size_t capacity = capacity_ ? capacity_ * 2 : 4096 / sizeof(FrozenThread);
        auto* grown = static_cast<FrozenThread*>(VirtualAlloc(
            nullptr, capacity * sizeof(FrozenThread), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!grown)
            return false;
        if (threads_) {
            std::memcpy(grown, threads_, count_ * sizeof(FrozenThread));
            VirtualFree(threads_, 0, MEM_RELEASE);
        }
        threads_ = grown;
        capacity_ = capacity;
    }
    threads_[count_++] = FrozenThread{handle, id, 0};
    return true;
}

void FrozenThreads::Drop(size_t index) noexcept {
    ResumeThread(threads_[index].handle);
    CloseHandle(threads_[index].handle);
    threads_[index] = threads_[--count_];
}

MH_STATUS FrozenThreads::Freeze() noexcept {
    const DWORD self = GetCurrentThreadId();
    // Threads started by threads not yet suspended show up in the next listing.
    for (bool added = true; added;) {
        added = false;
        const uint8_t* process = ListThisProcess();
        if (!process) {
            Thaw();
            return MH_ERROR_THREAD_FREEZE;
        }
        const ULONG threadCount = Read<ULONG>(process + kProcessThreadCount);
        for (ULONG i = 0; i < threadCount; ++i) {
            const DWORD id = static_cast<DWORD>(
                Read<uintptr_t>(process + kProcessThreads + i * kThreadSize + kThreadId));
            if (id == self || Contains(id))
                continue;
            HANDLE thread = OpenThread(kThreadAccess, FALSE, id);
            if (!thread) {
                if (GetLastError() == ERROR_INVALID_PARAMETER)
                    continue;  // ended since the listing
                Thaw();
                return MH_ERROR_THREAD_FREEZE;
            }
            if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
                const bool exited = HasExited(thread, 0);
                CloseHandle(thread);
                if (exited)
                    continue;
                Thaw();
                return MH_ERROR_THREAD_FREEZE;
            }
            if (!Add(thread, id)) {
                ResumeThread(thread);
                CloseHandle(thread);
                Thaw();
                return MH_ERROR_THREAD_FREEZE;
            }
            added = true;
        }
    }
    // Only now, when every thread has been asked to stop, wait for each to stand still.
    CONTEXT context;
    for (size_t i = 0; i < count_;) {
        std::memset(&context, 0, sizeof(context));
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(threads_[i].handle, &context)) {
            threads_[i++].ip = context.Rip;
            continue;
        }
        // A thread caught while ending has no context; it runs no code of ours any more.
        if (HasExited(threads_[i].handle, 50)) {
            Drop(i);
            continue;
        }
        Thaw();
        return MH_ERROR_THREAD_FREEZE;
    }
    return MH_OK;
}

void FrozenThreads::Thaw() noexcept {
    for (size_t i = 0; i < count_; ++i) {
        ResumeThread(threads_[i].handle);
        CloseHandle(threads_[i].handle);
    }
    count_ = 0;
    if (threads_)
        VirtualFree(threads_, 0, MEM_RELEASE);
    threads_ = nullptr;
    capacity_ = 0;
}

bool FrozenThreads::AnyIpWithin(const void* begin, size_t size) const noexcept {
    const auto low = reinterpret_cast<DWORD64>(begin);
    for (size_t i = 0; i < count_; ++i)
        if (threads_[i].ip >= low && threads_[i].ip - low < size)
            return true;
    return false;
}

bool FrozenThreads::SetIp(size_t index, DWORD64 ip) noexcept {
    CONTEXT context;
    std::memset(&context, 0, sizeof(context));
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(threads_[index].handle, &context))
        return false;
    context.Rip = ip;
    if (!SetThreadContext(threads_[index].handle, &context))
        return false;
    threads_[index].ip = ip;
    return true;
}

void ReleaseFreezeMemory() noexcept {
    if (g_list)
        VirtualFree(g_list, 0, MEM_RELEASE);
    g_list = nullptr;
    g_listSize = 0;
}

}  // namespace hook_engine
