// The public API: one table of hooks, guarded in the process by a slim lock and across the
// engine's copies (one per DLL) by the named mutex "minhook_multihook_<pid>".
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "buffer.h"
#include "code_window.h"
#include "freeze.h"
#include "hook_engine.h"
#include "hook_record.h"
#include "instructions.h"
#include "memory_probe.h"
#include "reentry.h"
#include "thread_moves.h"
#include "trampoline.h"

namespace hook_engine {
namespace {

SRWLOCK Lock = SRWLOCK_INIT;
// The process-wide mutex's name, set by MH_Initialize; the mutex itself is created (or opened,
// when another copy made it) by the first operation that takes it: creating a named object is
// a round trip to the system that a start which only creates hooks does without.
wchar_t MutexName[40] = {};
HANDLE Mutex = nullptr;
// Allocated by MH_Initialize and freed by MH_Uninitialize, so that no static destructor can
// take it away from a late MH_RemoveHook.
std::vector<Hook>* Hooks = nullptr;

// The in-process lock, then (for an operation that reads or writes what other copies of the
// engine may write) the process-wide mutex shared with the engine's other copies.
class EngineLock {
public:
    explicit EngineLock(bool processWide = true) noexcept {
        AcquireSRWLockExclusive(&Lock);
        if (processWide) {
            Take();
        }
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    ~EngineLock() {
        Release();
        ReleaseSRWLockExclusive(&Lock);
    }

    // Takes the process-wide mutex too, when the in-process lock alone was taken.
    void Take() noexcept {
        if (Hooks && !owned_ && !waited_) {
            waited_ = true;
            if (!Mutex) {
                Mutex = CreateMutexW(nullptr, FALSE, MutexName);
                if (!Mutex) {
                    return;
                }
            }
            const DWORD wait = WaitForSingleObject(Mutex, INFINITE);
            // An abandoned mutex is still ours; its last owner died outside any patch.
            owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        }
    }

    MH_STATUS Status() const noexcept {
        if (!Hooks) {
            return MH_ERROR_NOT_INITIALIZED;
        }
        return owned_ || !waited_ ? MH_OK : MH_ERROR_MUTEX_FAILURE;
    }
    void Release() noexcept {
        if (owned_) {
            ReleaseMutex(Mutex);
        }
        owned_ = false;
    }

private:
    bool owned_ = false;
    bool waited_ = false;
};

Hook* Find(const void* target) noexcept {
    for (Hook& hook : *Hooks) {
        if (hook.target == target) {
            return &hook;
        }
    }
    return nullptr;
}

JmpRel32 EntryJump(const Hook& hook) noexcept {
    JmpRel32 jump;
    jump.rel = static_cast<int32_t>(RelayEntry(hook) - (hook.target + sizeof(JmpRel32)));
    return jump;
}

bool EntryIsOurs(const Hook& hook) noexcept {
    const JmpRel32 jump = EntryJump(hook);
    return std::memcmp(hook.target, &jump, sizeof(jump)) == 0;
}

bool WriteEntry(const Hook& hook, const void* bytes) noexcept {
    // Executable too: the page may hold code that this very thread runs.
    CodeWindow window(hook.target, PatchSize, PAGE_EXECUTE_READWRITE);
    if (!window.Open()) {
        return false;
    }
    std::memcpy(hook.target, bytes, PatchSize);
    return true;
}

// Points the relay at `address` in one aligned 8-byte write of its data word.
bool SetRelay(const Hook& hook, const void* address) noexcept {
    uint64_t* word = RelayWordOf(hook.slot);
    if (!word) {
        return false;
    }
    const auto value = reinterpret_cast<uint64_t>(address);
    if (*word != value) {
        InterlockedExchange64(reinterpret_cast<volatile LONG64*>(word), static_cast<LONG64>(value));
    }
    return true;
}

MH_STATUS EnableFrozen(Hook& hook, FrozenThreads& threads) noexcept {
    // The target's module may have been unloaded since the hook was made: nothing is read or
    // written before the target is known to be code that can be read.
    size_t readable = 0;
    if (const MH_STATUS status = ProbeCode(hook.target, PatchSize, &readable); status != MH_OK) {
        return status;
    }
    if (readable < PatchSize) {
        return MH_ERROR_MEMORY_PROTECT;
    }
    if (hook.patched) {
        // Our jump is still at the entry, or under another engine's: the relay decides.
        if (!SetRelay(hook, hook.detour)) {
            return MH_ERROR_MEMORY_PROTECT;
        }
        hook.enabled = true;
        return MH_OK;
    }
    // Someone else rewrote the entry since the trampoline was made from it.
    if (std::memcmp(hook.target, hook.saved, PatchSize) != 0) {
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    }
    // Sealed before anything can reach the relay, or a thread be moved into the trampoline.
    if (!SealSlot(hook.slot) || !SetRelay(hook, hook.detour)) {
        return MH_ERROR_MEMORY_PROTECT;
    }
    if (!MoveIntoTrampoline(hook, threads)) {
        return MH_ERROR_THREAD_FREEZE;
    }
    const JmpRel32 jump = EntryJump(hook);
    if (!WriteEntry(hook, &jump)) {
        return MH_ERROR_MEMORY_PROTECT;
    }
    hook.patched = true;
    hook.everPatched = true;
    hook.enabled = true;
    return MH_OK;
}

// Takes our jump away: the original bytes go back when the jump at the entry is still ours;
// when another engine has hooked on top of it, its trampoline leads into our relay, which
// then only passes through to our trampoline.
MH_STATUS UnpatchFrozen(Hook& hook, FrozenThreads& threads) noexcept {
    if (!hook.patched) {
        return MH_OK;
    }
    // The target's module is gone: nothing leads into our code any more.
    if (ReadableBytes(hook.target, PatchSize) < PatchSize) {
        hook.patched = false;
        return MH_OK;
    }
    if (!EntryIsOurs(hook)) {
        return SetRelay(hook, TrampolineOf(hook)) ? MH_OK : MH_ERROR_MEMORY_PROTECT;
    }
    if (!WriteEntry(hook, hook.saved)) {
        return MH_ERROR_MEMORY_PROTECT;
    }
    hook.patched = false;
    MoveOutOfTrampoline(hook, threads);
    return MH_OK;
}

MH_STATUS DisableFrozen(Hook& hook, FrozenThreads& threads) noexcept {
    const MH_STATUS status = UnpatchFrozen(hook, threads);
    if (status == MH_OK) {
        hook.enabled = false;
    }
    return status;
}

// Retires an unpatched hook's code: it is freed once a freeze finds no thread referring to it.
// Code that another engine's trampoline still leads into (the hook is still patched) stays for
// the life of the process.
void RetireCode(const Hook& hook) noexcept {
    if (!hook.patched) {
        RetireSlot(hook.slot);
    }
}

// Builds the hook in a new slot from a copy of the target's first bytes; MH_OK with *out
// filled, or a status with nothing left allocated. `*torn` is set when the target's bytes
// changed while they were read (another copy of the engine patched them meanwhile).
MH_STATUS BuildHook(uint8_t* entry, void* detour, Hook* out, bool* torn) noexcept {
    *torn = false;
    size_t following = 0;
    const void* allocationBase = nullptr;
    const MH_STATUS probed = ProbeCode(entry, ReentryWindow, &following, &allocationBase);
    if (probed == MH_ERROR_NOT_EXECUTABLE) {
        return probed;
    }
    if (probed != MH_OK || following < PatchSize) {
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    }
    const size_t readable = following < MaxReadBytes ? following : MaxReadBytes;
    uint8_t bytes[MaxReadBytes];
    std::memcpy(bytes, entry, readable);

    Hook hook{};
    hook.target = entry;
    hook.detour = detour;
    hook.slot = AllocateSlot(entry, allocationBase);
    if (!hook.slot) {
        return MH_ERROR_MEMORY_ALLOC;
    }
    const int64_t reach = RelayEntry(hook) - (entry + sizeof(JmpRel32));
    if (reach < INT32_MIN || reach > INT32_MAX) {
        FreeSlot(hook.slot);
        return MH_ERROR_MEMORY_ALLOC;
    }
    Trampoline trampoline;
    MH_STATUS built = BuildTrampoline(entry, bytes, readable, TrampolineOf(hook), &trampoline);
    if (built == MH_OK) {
        built =
            CheckReentry(entry, following,
                         trampoline.copiedLength > PatchSize ? trampoline.copiedLength : PatchSize);
    }
    if (built != MH_OK) {
        FreeSlot(hook.slot);
        return built;
    }
    uint8_t code[sizeof(Relay) + MaxTrampolineSize];
    uint64_t* word = RelayWordOf(hook.slot);
    Relay relay;
    relay.disp = static_cast<int32_t>(reinterpret_cast<uint8_t*>(word) -
                                      (RelayEntry(hook) + offsetof(Relay, pad)));
    *word = reinterpret_cast<uint64_t>(detour);
    std::memcpy(code, &relay, sizeof(relay));
    std::memcpy(code + sizeof(relay), trampoline.code, trampoline.size);
    if (!WriteSlot(hook.slot, code, sizeof(relay) + trampoline.size, entry)) {
        FreeSlot(hook.slot);
        return MH_ERROR_MEMORY_PROTECT;
    }
    // Another copy writes an entry only while this thread is suspended, so a read it tore
    // differs from the bytes now there.
    const size_t used = trampoline.copiedLength > PatchSize ? trampoline.copiedLength : PatchSize;
    if (std::memcmp(entry, bytes, used) != 0) {
        FreeSlot(hook.slot);
        *torn = true;
        return MH_UNKNOWN;
    }
    hook.trampolineSize = trampoline.size;
    hook.copiedLength = trampoline.copiedLength;
    std::memcpy(hook.map, trampoline.map, sizeof(hook.map));
    hook.mapCount = trampoline.mapCount;
    std::memcpy(hook.saved, bytes, PatchSize);
    *out = hook;
    return MH_OK;
}

// Creating writes nothing that another copy of the engine reads, so it goes without the
// process-wide mutex; only a read torn by another copy's patch is made again under it.
MH_STATUS CreateHookLocked(EngineLock& lock, void* target, void* detour, void** original) noexcept {
    if (!target || !IsDetourExecutable(detour)) {
        return MH_ERROR_NOT_EXECUTABLE;
    }
    if (target == detour) {
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    }
    if (Find(target)) {
        return MH_ERROR_ALREADY_CREATED;
    }
    Hook hook{};
    bool torn = false;
    MH_STATUS built = BuildHook(static_cast<uint8_t*>(target), detour, &hook, &torn);
    if (torn) {
        lock.Take();
        if (const MH_STATUS status = lock.Status(); status != MH_OK) {
            return status;
        }
        built = BuildHook(static_cast<uint8_t*>(target), detour, &hook, &torn);
    }
    if (built != MH_OK) {
        return torn ? MH_ERROR_UNSUPPORTED_FUNCTION : built;
    }
    try {
        Hooks->push_back(hook);
    } catch (...) {
        FreeSlot(hook.slot);
        return MH_ERROR_MEMORY_ALLOC;
    }
    if (original) {
        *original = StubOf(hook.slot);
    }
    return MH_OK;
}

// Enables or disables, under one freeze, every hook whose state differs from the one it
// `wants`; MH_OK when none differs. The first failure is answered; the other hooks are still
// changed.
template <typename Wants>
MH_STATUS ApplyFrozen(Wants wants) noexcept {
    bool any = false;
    for (const Hook& hook : *Hooks) {
        any = any || wants(hook) != hook.enabled;
    }
    if (!any) {
        return MH_OK;
    }
    FrozenThreads threads;
    if (const MH_STATUS status = threads.Freeze(); status != MH_OK) {
        return status;
    }
    MH_STATUS result = MH_OK;
    for (Hook& hook : *Hooks) {
        const bool enable = wants(hook);
        if (enable == hook.enabled) {
            continue;
        }
        const MH_STATUS status =
            enable ? EnableFrozen(hook, threads) : DisableFrozen(hook, threads);
        if (result == MH_OK) {
            result = status;
        }
    }
    // Every freeze also frees the code of removed hooks that no thread refers to any more.
    ReclaimRetired(threads);
    return result;
}

// A hook left in the state asked for has it queued too: a change queued earlier is void.
MH_STATUS Toggle(void* target, bool enable) noexcept {
    EngineLock lock;
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    if (target == MH_ALL_HOOKS) {
        const MH_STATUS status = ApplyFrozen([enable](const Hook&) { return enable; });
        for (Hook& hook : *Hooks) {
            if (hook.enabled == enable) {
                hook.queued = enable;
            }
        }
        return status;
    }
    Hook* one = Find(target);
    if (!one) {
        return MH_ERROR_NOT_CREATED;
    }
    if (one->enabled == enable) {
        return enable ? MH_ERROR_ENABLED : MH_ERROR_DISABLED;
    }
    const MH_STATUS status = ApplyFrozen(
        [one, enable](const Hook& hook) { return &hook == one ? enable : hook.enabled; });
    if (one->enabled == enable) {
        one->queued = enable;
    }
    return status;
}

// Records the state MH_ApplyQueued is to give the hook (or every hook); changes nothing yet.
MH_STATUS Queue(void* target, bool enable) noexcept {
    EngineLock lock(false);
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    if (target == MH_ALL_HOOKS) {
        for (Hook& hook : *Hooks) {
            hook.queued = enable;
        }
        return MH_OK;
    }
    Hook* hook = Find(target);
    if (!hook) {
        return MH_ERROR_NOT_CREATED;
    }
    hook->queued = enable;
    return MH_OK;
}

}  // namespace
}  // namespace hook_engine

using namespace hook_engine;

extern "C" MH_STATUS WINAPI MH_Initialize(void) {
    EngineLock lock(false);
    if (Hooks) {
        return MH_ERROR_ALREADY_INITIALIZED;
    }
    wchar_t name[40] = L"minhook_multihook_";
    wchar_t digits[12];
    size_t count = 0;
    for (DWORD pid = GetCurrentProcessId(); count == 0 || pid; pid /= 10) {
        digits[count++] = L'0' + pid % 10;
    }
    size_t length = wcslen(name);
    while (count) {
        name[length++] = digits[--count];
    }
    name[length] = L'\0';
    Hooks = new (std::nothrow) std::vector<Hook>();
    if (!Hooks) {
        return MH_ERROR_MEMORY_ALLOC;
    }
    // Room for a hook table's worth of hooks in one allocation rather than one per doubling.
    try {
        Hooks->reserve(16);
    } catch (...) {
        // The creations grow it then, or answer MH_ERROR_MEMORY_ALLOC.
    }
    std::memcpy(MutexName, name, sizeof(name));
    return MH_OK;
}

extern "C" MH_STATUS WINAPI MH_Uninitialize(void) {
    EngineLock lock;
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    {
        FrozenThreads threads;
        if (const MH_STATUS status = threads.Freeze(); status != MH_OK) {
            return status;
        }
        for (Hook& hook : *Hooks) {
            // Should the original bytes not go back, the relay at least stops calling the
            // detour, whose module may be unloaded next.
            if (UnpatchFrozen(hook, threads) != MH_OK) {
                SetRelay(hook, TrampolineOf(hook));
            }
            RetireCode(hook);
        }
        // Code still referred to stays retired (a later session's freezes may free it).
        ReclaimRetired(threads);
    }
    // Like the hooks, their memory goes: a block is cheap to make again.
    ReleaseEmptyBlocks();
    delete Hooks;
    Hooks = nullptr;
    lock.Release();
    if (Mutex) {
        CloseHandle(Mutex);
    }
    Mutex = nullptr;
    return MH_OK;
}

extern "C" MH_STATUS WINAPI MH_CreateHook(LPVOID pTarget, LPVOID pDetour, LPVOID* ppOriginal) {
    EngineLock lock(false);
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    return CreateHookLocked(lock, pTarget, pDetour, ppOriginal);
}

extern "C" MH_STATUS WINAPI MH_CreateHookApiEx(LPCWSTR pszModule, LPCSTR pszProcName,
                                               LPVOID pDetour, LPVOID* ppOriginal,
                                               LPVOID* ppTarget) {
    EngineLock lock(false);
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    HMODULE module = pszModule ? GetModuleHandleW(pszModule) : nullptr;
    if (!module) {
        return MH_ERROR_MODULE_NOT_FOUND;
    }
    void* target =
        pszProcName ? reinterpret_cast<void*>(GetProcAddress(module, pszProcName)) : nullptr;
    if (!target) {
        return MH_ERROR_FUNCTION_NOT_FOUND;
    }
    const MH_STATUS status = CreateHookLocked(lock, target, pDetour, ppOriginal);
    if (status == MH_OK && ppTarget) {
        *ppTarget = target;
    }
    return status;
}

extern "C" MH_STATUS WINAPI MH_CreateHookApi(LPCWSTR pszModule, LPCSTR pszProcName, LPVOID pDetour,
                                             LPVOID* ppOriginal) {
    return MH_CreateHookApiEx(pszModule, pszProcName, pDetour, ppOriginal, nullptr);
}

// A hook whose jump is not at the entry (never enabled, or disabled) goes without a freeze: its
// code is only retired. One whose jump is there has it taken away under a freeze first.
extern "C" MH_STATUS WINAPI MH_RemoveHook(LPVOID pTarget) {
    EngineLock lock(false);
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    Hook* hook = Find(pTarget);
    if (!hook) {
        return MH_ERROR_NOT_CREATED;
    }
    if (hook->patched) {
        lock.Take();
        if (const MH_STATUS status = lock.Status(); status != MH_OK) {
            return status;
        }
        FrozenThreads threads;
        if (const MH_STATUS status = threads.Freeze(); status != MH_OK) {
            return status;
        }
        if (const MH_STATUS status = UnpatchFrozen(*hook, threads); status != MH_OK) {
            return status;
        }
        RetireCode(*hook);
        ReclaimRetired(threads);
    } else {
        RetireCode(*hook);
    }
    Hooks->erase(Hooks->begin() + (hook - Hooks->data()));
    return MH_OK;
}

extern "C" MH_STATUS WINAPI MH_EnableHook(LPVOID pTarget) {
    return Toggle(pTarget, true);
}

extern "C" MH_STATUS WINAPI MH_DisableHook(LPVOID pTarget) {
    return Toggle(pTarget, false);
}

extern "C" MH_STATUS WINAPI MH_QueueEnableHook(LPVOID pTarget) {
    return Queue(pTarget, true);
}

extern "C" MH_STATUS WINAPI MH_QueueDisableHook(LPVOID pTarget) {
    return Queue(pTarget, false);
}

extern "C" MH_STATUS WINAPI MH_ApplyQueued(void) {
    EngineLock lock;
    if (const MH_STATUS status = lock.Status(); status != MH_OK) {
        return status;
    }
    return ApplyFrozen([](const Hook& hook) { return hook.queued; });
}
