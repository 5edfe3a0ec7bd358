// Suspending every other thread of the process, walking them with NtGetNextThread, and reading
// and moving their instruction pointers.
#include "freeze.h"

#include <cstring>

namespace hook_engine {
namespace {

// The process's threads are walked with NtGetNextThread, which opens each as it goes: one call
// per thread, where a listing of the system's threads costs as much as a walk of all of them
// under Wine (where each thread call is one wineserver round trip). The walk follows the
// process's list of threads, which a new thread joins at its end: a thread born to a thread not
// yet suspended is met before the walk ends.
constexpr LONG StatusNoMoreEntries = static_cast<LONG>(0x8000001A);

constexpr DWORD ThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                               THREAD_QUERY_INFORMATION | SYNCHRONIZE;
constexpr ULONG ThreadBasicInformation = 0;
constexpr size_t ThreadBasicSize = 48;
constexpr size_t ThreadTeb = 8;
constexpr size_t ThreadId = 24;  // ClientId.UniqueThread
// NT_TIB at the start of the TEB.
constexpr size_t TebStackBase = 8;
constexpr size_t TebStackLimit = 16;

using GetNextThread = LONG(WINAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);
using QueryThreadInformation = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

GetNextThread NextThread = nullptr;
QueryThreadInformation QueryThread = nullptr;

// Looked up before any thread is suspended: the lookup takes the loader's lock, which a
// suspended thread may hold.
bool ResolveNtdll() noexcept {
    if (NextThread && QueryThread) {
        return true;
    }
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) {
        return false;
    }
    NextThread = reinterpret_cast<GetNextThread>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread")));
    QueryThread = reinterpret_cast<QueryThreadInformation>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
    return NextThread && QueryThread;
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
    if (count < capacity) {
        return true;
    }
    const size_t grown = capacity ? capacity * 2 : 4096 / sizeof(T);
    auto* fresh = static_cast<T*>(
        VirtualAlloc(nullptr, grown * sizeof(T), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!fresh) {
        return false;
    }
    if (items) {
        std::memcpy(fresh, items, count * sizeof(T));
        VirtualFree(items, 0, MEM_RELEASE);
    }
    items = fresh;
    capacity = grown;
    return true;
}

bool HasExited(HANDLE thread, DWORD wait) noexcept {
    return WaitForSingleObject(thread, wait) == WAIT_OBJECT_0;
}

// The thread's id and TEB; false when it cannot be asked. The TEB is null for a thread that has
// not begun to run: under Wine a thread whose creator was suspended in the middle of creating
// it exists without running; it cannot stop to report a context (reading one would wait
// forever), and it runs no code that a patch could disturb.
bool Describe(HANDLE thread, DWORD* id, uintptr_t* teb) noexcept {
    uint8_t basic[ThreadBasicSize] = {};
    if (QueryThread(thread, ThreadBasicInformation, basic, sizeof(basic), nullptr) < 0) {
        return false;
    }
    *id = static_cast<DWORD>(Read<uintptr_t>(basic + ThreadId));
    *teb = Read<uintptr_t>(basic + ThreadTeb);
    return true;
}

// Visits the words of [begin, end) that lie in committed, readable, unguarded memory (a guard
// page is never touched: that would take the guard away from the thread that owns it).
void VisitRange(uintptr_t begin, uintptr_t end, WordVisitor visit, void* context) noexcept {
    begin = (begin + 7) & ~uintptr_t{7};
    constexpr DWORD Readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    while (begin < end) {
        MEMORY_BASIC_INFORMATION info;
        if (!VirtualQuery(reinterpret_cast<void*>(begin), &info, sizeof(info))) {
            return;
        }
        uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (regionEnd > end) {
            regionEnd = end;
        }
        if (info.State == MEM_COMMIT && !(info.Protect & PAGE_GUARD) && (info.Protect & Readable)) {
            for (uintptr_t at = begin; at + 8 <= regionEnd; at += 8) {
                visit(*reinterpret_cast<const uint64_t*>(at), context);
            }
        }
        begin = regionEnd;
    }
}

// A thread's stack from `sp` to its base. A stack pointer outside the stack the TEB describes
// (code running on a stack of its own) has that stack's committed region visited too.
void VisitStack(uintptr_t teb, uintptr_t sp, WordVisitor visit, void* context) noexcept {
    uintptr_t base = 0, limit = 0;
    if (teb) {
        base = Read<uintptr_t>(reinterpret_cast<const uint8_t*>(teb) + TebStackBase);
        limit = Read<uintptr_t>(reinterpret_cast<const uint8_t*>(teb) + TebStackLimit);
    }
    if (base && sp >= limit && sp < base) {
        VisitRange(sp, base, visit, context);
        return;
    }
    if (base) {
        VisitRange(limit, base, visit, context);
    }
    MEMORY_BASIC_INFORMATION info;
    if (sp && VirtualQuery(reinterpret_cast<void*>(sp), &info, sizeof(info))) {
        VisitRange(sp, reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize, visit,
                   context);
    }
}

}  // namespace

bool FrozenThreads::Add(HANDLE handle, DWORD id, uintptr_t teb, bool suspended) noexcept {
    if (!Reserve(threads_, count_, capacity_)) {
        return false;
    }
    threads_[count_++] = FrozenThread{handle, id, teb, suspended, 0, 0, {}};
    return true;
}

// The thread ended while being frozen: it is let go (its handle stays open until the thaw).
void FrozenThreads::Drop(size_t index) noexcept {
    ResumeThread(threads_[index].handle);
    threads_[index].suspended = false;
    threads_[index].ip = 0;
}

const FrozenThread* FrozenThreads::Find(DWORD id) const noexcept {
    for (size_t i = 0; i < count_; ++i) {
        if (threads_[i].id == id) {
            return &threads_[i];
        }
    }
    return nullptr;
}

// The last thread met that is still alive (suspended, or this one): null before the first.
HANDLE FrozenThreads::LastLive(DWORD self) const noexcept {
    for (size_t i = count_; i-- > 0;) {
        if (threads_[i].suspended || threads_[i].id == self) {
            return threads_[i].handle;
        }
    }
    return nullptr;
}

// Walks on from the last live thread met, suspending each new one. Every handle met stays open
// until the thaw, so the walk can go on from it, and a thread met before (one that had ended)
// is passed over. An end of the list met right after an ended thread is not taken at its word:
// a walk from a thread that has left the list may end at once (NtGetNextThread is not
// documented). The walk is then made again from the last live thread; ending after the same
// ended thread again, met on the way, the end was true. Ending after another one means the
// first left the list: each thread leaves it once, so the retries end, as does every walk that
// meets a new thread.
MH_STATUS FrozenThreads::Walk(DWORD self) noexcept {
    HANDLE cursor = LastLive(self);
    HANDLE live = cursor;
    DWORD cursorId = 0;
    bool fromEnded = false;  // the cursor is a thread that had ended
    DWORD endedAt = 0;       // the ended thread the last end came after, while retrying
    bool retrying = false;
    for (;;) {
        HANDLE next = nullptr;
        const LONG status = NextThread(GetCurrentProcess(), cursor, ThreadAccess, 0, 0, &next);
        if (status == StatusNoMoreEntries) {
            if (!fromEnded || (retrying && cursorId == endedAt)) {
                return MH_OK;
            }
            endedAt = cursorId;
            retrying = true;
            cursor = live;
            fromEnded = false;
            continue;
        }
        if (status < 0) {
            return Fail();
        }
        DWORD id = 0;
        uintptr_t teb = 0;
        if (!Describe(next, &id, &teb)) {
            CloseHandle(next);
            return Fail();
        }
        if (const FrozenThread* met = Find(id)) {
            CloseHandle(next);
            cursor = met->handle;
            cursorId = id;
            fromEnded = !met->suspended && id != self;
            continue;
        }
        retrying = false;
        const bool suspended = id != self && SuspendThread(next) != static_cast<DWORD>(-1);
        if (id != self && !suspended && !HasExited(next, 0)) {
            CloseHandle(next);
            return Fail();
        }
        if (!Add(next, id, teb, suspended)) {
            if (suspended) {
                ResumeThread(next);
            }
            CloseHandle(next);
            return Fail();
        }
        cursor = next;
        cursorId = id;
        fromEnded = !suspended && id != self;
        if (!fromEnded) {
            live = next;
        }
    }
}

// Reads the context of each thread from `first` on: only now, when every thread has been asked
// to stop, does the engine wait for each to stand still.
MH_STATUS FrozenThreads::ReadContexts(size_t first) noexcept {
    CONTEXT context;
    for (size_t i = first; i < count_; ++i) {
        FrozenThread& thread = threads_[i];
        if (!thread.suspended) {
            continue;  // this thread, or one that had ended
        }
        // One not yet running when it was met may have begun before it was suspended.
        if (!thread.teb) {
            DWORD id = 0;
            if (!Describe(thread.handle, &id, &thread.teb)) {
                return Fail();
            }
            if (!thread.teb) {
                continue;
            }
        }
        std::memset(&context, 0, sizeof(context));
        context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
        if (GetThreadContext(thread.handle, &context)) {
            thread.ip = context.Rip;
            thread.sp = context.Rsp;
            const DWORD64 registers[KeptRegisters] = {
                context.Rax, context.Rcx, context.Rdx, context.Rbx, context.Rbp,
                context.Rsi, context.Rdi, context.R8,  context.R9,  context.R10,
                context.R11, context.R12, context.R13, context.R14, context.R15};
            std::memcpy(thread.registers, registers, sizeof(registers));
            continue;
        }
        // A thread caught while ending has no context; it runs no code of ours any more.
        if (!HasExited(thread.handle, 50)) {
            return Fail();
        }
        Drop(i);
    }
    return MH_OK;
}

// A thread may still run for a moment after its suspension is asked for, and start a thread:
// once every context has been read (every thread stands still), one more step of the walk
// shows that none was born meanwhile.
MH_STATUS FrozenThreads::Freeze() noexcept {
    const DWORD self = GetCurrentThreadId();
    if (!ResolveNtdll()) {
        return Fail();
    }
    size_t read = 0;
    for (bool first = true;; first = false) {
        const size_t met = count_;
        if (const MH_STATUS status = Walk(self); status != MH_OK) {
            return status;
        }
        if (!first && count_ == met) {
            return MH_OK;
        }
        if (const MH_STATUS status = ReadContexts(read); status != MH_OK) {
            return status;
        }
        read = count_;
    }
}

MH_STATUS FrozenThreads::Fail() noexcept {
    Thaw();
    return MH_ERROR_THREAD_FREEZE;
}

void FrozenThreads::Thaw() noexcept {
    for (size_t i = 0; i < count_; ++i) {
        if (threads_[i].suspended) {
            ResumeThread(threads_[i].handle);
        }
    }
    for (size_t i = 0; i < count_; ++i) {
        CloseHandle(threads_[i].handle);
    }
    count_ = 0;
    if (threads_) {
        VirtualFree(threads_, 0, MEM_RELEASE);
    }
    threads_ = nullptr;
    capacity_ = 0;
}

void FrozenThreads::VisitWords(WordVisitor visit, void* context) const noexcept {
    for (size_t i = 0; i < count_; ++i) {
        const FrozenThread& thread = threads_[i];
        if (!thread.ip) {
            continue;  // never ran
        }
        visit(thread.ip, context);
        for (DWORD64 value : thread.registers) {
            visit(value, context);
        }
        VisitStack(thread.teb, thread.sp, visit, context);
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
    if (!GetThreadContext(threads_[index].handle, &context)) {
        return false;
    }
    context.Rip = ip;
    if (!SetThreadContext(threads_[index].handle, &context)) {
        return false;
    }
    threads_[index].ip = ip;
    return true;
}

}  // namespace hook_engine
