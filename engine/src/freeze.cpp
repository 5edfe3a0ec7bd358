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

constexpr DWORD kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                THREAD_QUERY_INFORMATION | SYNCHRONIZE;
constexpr ULONG kThreadBasicInformation = 0;
constexpr size_t kThreadBasicSize = 48;
constexpr size_t kThreadTeb = 8;

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryThreadInformation = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

uint8_t* g_list = nullptr;
size_t g_listSize = 0;

// Threads met by earlier freezes, with their handles kept open: an open handle keeps the
// thread's id from being reused, so the id names the same thread next time, and each freeze
// costs a suspension, a context read and a resumption per thread and nothing more.
struct KnownThread {
    HANDLE handle;
    DWORD id;
    bool started;  // has run code of its own (it has a TEB)
    bool listed;   // met by the current freeze
};
KnownThread* g_known = nullptr;
size_t g_knownCount = 0;
size_t g_knownCapacity = 0;

QuerySystemInformation g_querySystem = nullptr;
QueryThreadInformation g_queryThread = nullptr;

// Looked up before any thread is suspended: the lookup takes the loader's lock, which a
// suspended thread may hold.
bool ResolveNtdll() noexcept {
    if (g_querySystem && g_queryThread)
        return true;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    g_querySystem = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    g_queryThread = reinterpret_cast<QueryThreadInformation>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    return g_querySystem && g_queryThread;
}

template <typename T>
T Read(const uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// VirtualAlloc'd arrays that double: never the heap, whose lock a suspended thread may hold.
template <typename T>
bool Reserve(T*& items, size_t count, size_t& capacity) noexcept {
    if (count < capacity)
        return true;
    const size_t grown = capacity ? capacity * 2 : 4096 / sizeof(T);
    auto* fresh = static_cast<T*>(
        VirtualAlloc(nullptr, grown * sizeof(T), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!fresh)
        return false;
    if (items) {
        std::memcpy(fresh, items, count * sizeof(T));
        VirtualFree(items, 0, MEM_RELEASE);
    }
    items = fresh;
    capacity = grown;
    return true;
}

// This process's entry of the system's process list, or null.
const uint8_t* ListThisProcess() noexcept {
    const QuerySystemInformation query = g_querySystem;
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

KnownThread* FindKnown(DWORD id) noexcept {
    for (size_t i = 0; i < g_knownCount; ++i)
        if (g_known[i].id == id)
            return &g_known[i];
    return nullptr;
}

void ForgetKnown(KnownThread* thread) noexcept {
    CloseHandle(thread->handle);
    *thread = g_known[--g_knownCount];
}

bool HasExited(HANDLE thread, DWORD wait) noexcept {
    return WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
}

// Whether the thread has begun to run. Under Wine a thread whose creator was suspended in the
// middle of creating it exists without running: it cannot stop to report a context (reading
// one would wait forever), and it runs no code that a patch could disturb.
bool HasStarted(HANDLE thread) noexcept {
    uint8_t basic[kThreadBasicSize] = {};
    if (g_queryThread(thread, kThreadBasicInformation, basic, sizeof(basic), nullptr) < 0)
        return true;
    return Read<uintptr_t>(basic + kThreadTeb) != 0;
}

}  // namespace

bool FrozenThreads::Add(HANDLE handle, DWORD id) noexcept {
    if (!Reserve(threads_, count_, capacity_))
        return false;
    threads_[count_++] = FrozenThread{handle, id, 0};
    return true;
}

// The thread ended while being frozen: it is let go and forgotten.
void FrozenThreads::Drop(size_t index) noexcept {
    ResumeThread(threads_[index].handle);
    if (KnownThread* known = FindKnown(threads_[index].id))
        ForgetKnown(known);
    threads_[index] = threads_[--count_];
}

MH_STATUS FrozenThreads::Freeze() noexcept {
    const DWORD self = GetCurrentThreadId();
    if (!ResolveNtdll())
        return Fail();
    for (size_t i = 0; i < g_knownCount; ++i)
        g_known[i].listed = false;
    // Threads started by threads not yet suspended show up in the next listing.
    for (bool added = true; added;) {
        added = false;
        const uint8_t* process = ListThisProcess();
        if (!process)
            return Fail();
        const ULONG threadCount = Read<ULONG>(process + kProcessThreadCount);
        for (ULONG i = 0; i < threadCount; ++i) {
            const DWORD id = static_cast<DWORD>(
                Read<uintptr_t>(process + kProcessThreads + i * kThreadSize + kThreadId));
            if (id == self)
                continue;
            KnownThread* known = FindKnown(id);
            if (known && known->listed)
                continue;
            if (!known) {
                HANDLE handle = OpenThread(kThreadAccess, FALSE, id);
                if (!handle) {
                    if (GetLastError() == ERROR_INVALID_PARAMETER)
                        continue;  // ended since the listing
                    return Fail();
                }
                if (!Reserve(g_known, g_knownCount, g_knownCapacity)) {
                    CloseHandle(handle);
                    return Fail();
                }
                known = &g_known[g_knownCount++];
                *known = KnownThread{handle, id, false, false};
            }
            known->listed = true;
            if (SuspendThread(known->handle) == static_cast<DWORD>(-1)) {
                if (!HasExited(known->handle, 0))
                    return Fail();
                ForgetKnown(known);
                continue;
            }
            if (!Add(known->handle, id)) {
                ResumeThread(known->handle);
                return Fail();
            }
            added = true;
        }
    }
    // Threads no longer listed have ended.
    for (size_t i = g_knownCount; i-- > 0;)
        if (!g_known[i].listed)
            ForgetKnown(&g_known[i]);

    // Only now, when every thread has been asked to stop, wait for each to stand still.
    CONTEXT context;
    for (size_t i = 0; i < count_;) {
        KnownThread* known = FindKnown(threads_[i].id);
        if (!known->started) {
            if (!HasStarted(threads_[i].handle)) {
                threads_[i++].ip = 0;
                continue;
            }
            known->started = true;
        }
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
        return Fail();
    }
    return MH_OK;
}

MH_STATUS FrozenThreads::Fail() noexcept {
    Thaw();
    return MH_ERROR_THREAD_FREEZE;
}

void FrozenThreads::Thaw() noexcept {
    for (size_t i = 0; i < count_; ++i)
        ResumeThread(threads_[i].handle);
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
    while (g_knownCount)
        ForgetKnown(&g_known[g_knownCount - 1]);
    if (g_known)
        VirtualFree(g_known, 0, MEM_RELEASE);
    g_known = nullptr;
    g_knownCapacity = 0;
    if (g_list)
        VirtualFree(g_list, 0, MEM_RELEASE);
    g_list = nullptr;
    g_listSize = 0;
}

}  // namespace hook_engine
