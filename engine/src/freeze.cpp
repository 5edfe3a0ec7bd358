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
constexpr size_t kThreadCreateTime = 0x10;
constexpr size_t kThreadId = 0x30;

constexpr DWORD kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                THREAD_QUERY_INFORMATION | SYNCHRONIZE;
constexpr ULONG kThreadBasicInformation = 0;
constexpr size_t kThreadBasicSize = 48;
constexpr size_t kThreadTeb = 8;
// NT_TIB at the start of the TEB.
constexpr size_t kTebStackBase = 8;
constexpr size_t kTebStackLimit = 16;

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryThreadInformation = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

uint8_t* g_list = nullptr;
size_t g_listSize = 0;

// Threads met by earlier freezes that had begun to run, named by id and creation time (an id
// alone may have been reused since): they need not be asked again. No handle is kept.
struct StartedThread {
    DWORD id;
    bool listed;  // met by the current freeze
    LONGLONG created;
};
StartedThread* g_started = nullptr;
size_t g_startedCount = 0;
size_t g_startedCapacity = 0;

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

StartedThread* FindStarted(DWORD id, LONGLONG created) noexcept {
    for (size_t i = 0; i < g_startedCount; ++i)
        if (g_started[i].id == id && g_started[i].created == created)
            return &g_started[i];
    return nullptr;
}

bool HasExited(HANDLE thread, DWORD wait) noexcept {
    return WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
}

// The thread's TEB: null for a thread that has not begun to run, or when it cannot be asked.
// Under Wine a thread whose creator was suspended in the middle of creating it exists without
// running: it cannot stop to report a context (reading one would wait forever), and it runs no
// code that a patch could disturb.
uintptr_t TebOf(HANDLE thread) noexcept {
    uint8_t basic[kThreadBasicSize] = {};
    if (g_queryThread(thread, kThreadBasicInformation, basic, sizeof(basic), nullptr) < 0)
        return 0;
    return Read<uintptr_t>(basic + kThreadTeb);
}

bool HasStarted(HANDLE thread) noexcept {
    uint8_t basic[kThreadBasicSize] = {};
    if (g_queryThread(thread, kThreadBasicInformation, basic, sizeof(basic), nullptr) < 0)
        return true;
    return Read<uintptr_t>(basic + kThreadTeb) != 0;
}

// Visits the words of [begin, end) that lie in committed, readable, unguarded memory (a guard
// page is never touched: that would take the guard away from the thread that owns it).
void VisitRange(uintptr_t begin, uintptr_t end, WordVisitor visit, void* context) noexcept {
    begin = (begin + 7) & ~uintptr_t{7};
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    while (begin < end) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(begin), &info, sizeof(info)))
            return;
        uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (regionEnd > end)
            regionEnd = end;
        if (info.State == MEM_COMMIT && !(info.Protect & PAGE_GUARD) &&
            (info.Protect & kReadable)) {
            for (uintptr_t at = begin; at + 8 <= regionEnd; at += 8)
                visit(*reinterpret_cast<const uint64_t*>(at), context);
        }
        begin = regionEnd;
    }
}

// A thread's stack from `sp` to its base. A stack pointer outside the stack the TEB describes
// (code running on a stack of its own) has that stack's committed region visited too.
void VisitStack(uintptr_t teb, uintptr_t sp, WordVisitor visit, void* context) noexcept {
    uintptr_t base = 0, limit = 0;
    if (teb) {
        base = Read<uintptr_t>(reinterpret_cast<const uint8_t*>(teb) + kTebStackBase);
        limit = Read<uintptr_t>(reinterpret_cast<const uint8_t*>(teb) + kTebStackLimit);
    }
    if (base && sp >= limit && sp < base) {
        VisitRange(sp, base, visit, context);
        return;
    }
    if (base)
        VisitRange(limit, base, visit, context);
    MEMORY_BASIC_INFORMATION info;
    if (sp && VirtualQuery(reinterpret_cast<void*>(sp), &info, sizeof(info)))
        VisitRange(sp, reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize, visit,
                   context);
}

}  // namespace

bool FrozenThreads::Contains(DWORD id) const noexcept {
    for (size_t i = 0; i < count_; ++i)
        if (threads_[i].id == id)
            return true;
    return false;
}

bool FrozenThreads::Add(HANDLE handle, DWORD id, LONGLONG created, bool started) noexcept {
    if (!Reserve(threads_, count_, capacity_))
        return false;
    threads_[count_++] = FrozenThread{handle, id, created, started, 0, 0, {}};
    return true;
}

// The thread ended while being frozen: it is let go and forgotten.
void FrozenThreads::Drop(size_t index) noexcept {
    ResumeThread(threads_[index].handle);
    CloseHandle(threads_[index].handle);
    threads_[index] = threads_[--count_];
}

MH_STATUS FrozenThreads::Freeze() noexcept {
    const DWORD self = GetCurrentThreadId();
    if (!ResolveNtdll())
        return Fail();
    for (size_t i = 0; i < g_startedCount; ++i)
        g_started[i].listed = false;
    // Threads started by threads not yet suspended show up in the next listing.
    for (bool added = true; added;) {
        added = false;
        const uint8_t* process = ListThisProcess();
        if (!process)
            return Fail();
        const ULONG threadCount = Read<ULONG>(process + kProcessThreadCount);
        for (ULONG i = 0; i < threadCount; ++i) {
            const uint8_t* entry = process + kProcessThreads + i * kThreadSize;
            const DWORD id = static_cast<DWORD>(Read<uintptr_t>(entry + kThreadId));
            if (id == self)
                continue;
            const LONGLONG created = Read<LONGLONG>(entry + kThreadCreateTime);
            StartedThread* started = FindStarted(id, created);
            if (started)
                started->listed = true;
            if (Contains(id))
                continue;
            HANDLE handle = OpenThread(kThreadAccess, FALSE, id);
            if (!handle) {
                if (GetLastError() == ERROR_INVALID_PARAMETER)
                    continue;  // ended since the listing
                return Fail();
            }
            if (SuspendThread(handle) == static_cast<DWORD>(-1)) {
                const bool ended = HasExited(handle, 0);
                CloseHandle(handle);
                if (!ended)
                    return Fail();
                continue;
            }
            if (!Add(handle, id, created, started != nullptr)) {
                ResumeThread(handle);
                CloseHandle(handle);
                return Fail();
            }
            added = true;
        }
    }
    // Threads no longer listed have ended.
    for (size_t i = g_startedCount; i-- > 0;)
        if (!g_started[i].listed)
            g_started[i] = g_started[--g_startedCount];

    // Only now, when every thread has been asked to stop, wait for each to stand still.
    CONTEXT context;
    for (size_t i = 0; i < count_;) {
        FrozenThread& thread = threads_[i];
        if (!thread.started) {
            if (!HasStarted(thread.handle)) {
                threads_[i++].ip = 0;
                continue;
            }
            thread.started = true;
            if (Reserve(g_started, g_startedCount, g_startedCapacity))
                g_started[g_startedCount++] = StartedThread{thread.id, true, thread.created};
        }
        std::memset(&context, 0, sizeof(context));
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        if (GetThreadContext(thread.handle, &context)) {
            thread.ip = context.Rip;
            thread.sp = context.Rsp;
            const DWORD64 registers[kKeptRegisters] = {
                context.Rax, context.Rcx, context.Rdx, context.Rbx, context.Rbp,
                context.Rsi, context.Rdi, context.R8,  context.R9,  context.R10,
                context.R11, context.R12, context.R13, context.R14, context.R15};
            std::memcpy(thread.registers, registers, sizeof(registers));
            ++i;
            continue;
        }
        // A thread caught while ending has no context; it runs no code of ours any more.
        if (HasExited(thread.handle, 50)) {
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
    for (size_t i = 0; i < count_; ++i)
        CloseHandle(threads_[i].handle);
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

void FrozenThreads::VisitWords(WordVisitor visit, void* context) const noexcept {
    for (size_t i = 0; i < count_; ++i) {
        const FrozenThread& thread = threads_[i];
        if (!thread.ip)
            continue;  // never ran
        visit(thread.ip, context);
        for (DWORD64 value : thread.registers)
            visit(value, context);
        VisitStack(TebOf(thread.handle), thread.sp, visit, context);
    }
    // The calling thread too: it may be running in code that a trampoline called.
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    volatile uintptr_t here = 0;
    VisitRange(reinterpret_cast<uintptr_t>(&here), high, visit, context);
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
    if (g_started)
        VirtualFree(g_started, 0, MEM_RELEASE);
    g_started = nullptr;
    g_startedCount = 0;
    g_startedCapacity = 0;
    if (g_list)
        VirtualFree(g_list, 0, MEM_RELEASE);
    g_list = nullptr;
    g_listSize = 0;
}

}  // namespace hook_engine
