/* Inline-hooking engine for x86-64 Windows.
 *
 * A hook patches the entry of a target function with a jump to a detour and hands back a
 * trampoline through which the original function can still be called. Every operation that
 * suspends threads or writes a target is serialised process-wide by a named mutex,
 * "minhook_multihook_<pid>", so several copies of the engine (one per DLL) never patch at the
 * same time, and a target already hooked by another copy or another engine is hooked on top of
 * it: the detours chain. Creating a hook, and removing one whose jump is not at the entry, write
 * nothing another copy reads and go without the mutex (a copy patches only while every other
 * thread is suspended, so a creation whose read of the target it tore sees it and reads again
 * under the mutex). The mutex is created, or opened when another copy made it, by the first
 * operation of a copy that takes it, not by MH_Initialize. Operations of one copy are
 * serialised among its threads.
 *
 * Removed hooks and code still running in them. The trampoline and relay of a removed hook
 * (MH_RemoveHook, MH_Uninitialize) are not freed at once: they are retired, unchanged and
 * executable, until a later freeze (made by an MH_EnableHook or MH_DisableHook that changes a
 * hook, by the removal of an enabled hook, or by MH_Uninitialize) finds that no other thread's
 * instruction pointer or general-purpose register, no word of any thread's stack between its stack
 * pointer and the stack's base, and no word of the calling thread's own stack points into them;
 * only then are they reused or freed. So a thread that is inside a trampoline when its hook is
 * removed, or inside a function that the trampoline called (the copied instructions of a target
 * that begins with a call), returns through it safely, and so does the caller's own thread. The
 * engine promises nothing for an address kept anywhere else (a global, the heap, another stack):
 * once MH_RemoveHook returns, the caller's code must not call that hook's trampoline anew, and a
 * detour that may still be about to call it must be done first (disable the hook, let running
 * detours finish, then remove it). Code is retired across MH_Uninitialize too: a later session's
 * freezes free it; code still referred to when the engine's module goes away stays allocated for
 * good. Until the next freeze, each removed hook keeps its 256 bytes of code.
 *
 * Entries that cannot be moved. MH_CreateHook moves the whole instructions under the entry's
 * 5-byte jump into the trampoline, and refuses with MH_ERROR_UNSUPPORTED_FUNCTION, before
 * anything is written, what would then run differently:
 *  - code after the moved bytes with a relative jmp, jcc, loop or jrcxz that lands inside them
 *    (it would land in the middle of the jump) or on the entry (a loop that would run the
 *    detour again on every pass); a relative call inside them too. A call of the entry itself
 *    is a call of the function and stays: the detour sees the recursion. The look decodes the
 *    function's bytes in a line from the entry, going on past a ret, jmp or int3 while an
 *    earlier branch leads further on, and ends at a ret, jmp or int3 that none leads past, at
 *    bytes that do not decode or cannot be read, or 256 bytes from the entry: a branch beyond
 *    that bound, one reached only through an indirect jump, or one from another function goes
 *    unseen;
 *  - an instruction after the moved bytes, within the same look, with a RIP-relative operand
 *    that may read or write any of the 5 patched bytes: it runs at the target, where it would
 *    meet the jump, and cannot be pointed at the kept copy. lea, which only computes the
 *    address, stays. Its reach is 8 bytes from the address for mov, movsxd, arithmetic into a
 *    register, cmp and test, and 64 bytes for any other instruction;
 *  - a moved instruction with a RIP-relative operand within the 5 patched bytes, unless it only
 *    reads at most 8 bytes there (mov, movsxd, arithmetic into a register, cmp, test): that read
 *    is pointed at a copy of the original bytes kept in the trampoline, so it answers what it
 *    did. lea computes the address and keeps it. Any other instruction (one that may write
 *    there, or whose operand may be larger) is refused, as is a read that begins before the
 *    entry;
 *  - and, as before, loop and jrcxz among the moved bytes, a branch among them into the middle
 *    of one of them, bytes that do not decode, operands out of reach from the trampoline, and a
 *    function that ends before 5 bytes without padding after it.
 *
 * Code memory. Hooks' code lives in 64 KiB blocks within reach of their targets, each one
 * VirtualAlloc, and no page of it is ever writable and executable at once. A hook's relay and
 * trampoline are written into a page that is read-write and not executable; the page is sealed
 * read-execute before any hook of it is enabled (one protection change for the hooks created
 * together, not one each) and is not written again while sealed. The trampoline address that
 * MH_CreateHook hands out is a stub in read-execute code that is never written: for the first
 * four blocks a range of stubs in the engine's own image (so a trampoline is valid while the
 * engine's module is loaded), for later ones a page of the block sealed when it is made. Until the
 * trampoline's page is sealed the stub leads to the target itself (not yet patched, so it does
 * what the trampoline would; if another engine patches the target meanwhile, a call goes through
 * that engine's hook), and afterwards to the trampoline. The stub sets r11, a scratch register,
 * so that a thread caught at the target's entry on its way from the stub when the hook is first
 * enabled still runs the original. At that first enable a direct caller caught at the entry
 * with r11 still holding the stub from an earlier call of it runs the original too, once: its
 * call began before MH_EnableHook returned, as did that of a thread caught one instruction
 * further on, which is moved into the trampoline; only calls made after MH_EnableHook returns
 * are promised the detour. At later enables r11 is not asked (the stub has led to the
 * trampoline ever since), and every thread at the entry runs the detour. Where a relay leads is
 * a data word, never code. Blocks are freed when they hold nothing: at MH_Uninitialize, or, for
 * code still retired then, when the engine's module unloads.
 *
 * C-callable; 64-bit only.
 */
#ifndef FROSTVANE_HOOK_ENGINE_H
#define FROSTVANE_HOOK_ENGINE_H

#if !defined(_M_X64) && !defined(__x86_64__)
#error "the hook engine supports x86-64 only"
#endif

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MH_STATUS {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_CREATED,
    MH_ERROR_ENABLED,
    MH_ERROR_DISABLED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_MODULE_NOT_FOUND,
    MH_ERROR_FUNCTION_NOT_FOUND,
    /* A live thread could not be suspended, or its context read or written: nothing patched. */
    MH_ERROR_THREAD_FREEZE,
    /* The process-wide engine mutex could not be created or taken. */
    MH_ERROR_MUTEX_FAILURE
} MH_STATUS;

/* Pass as the target of MH_EnableHook, MH_DisableHook, MH_QueueEnableHook and
 * MH_QueueDisableHook to act on every created hook at once. */
#define MH_ALL_HOOKS NULL

MH_STATUS WINAPI MH_Initialize(void);
/* Disables and removes every hook, then frees the engine's memory (generated code that a thread
 * still refers to stays retired, see above). Afterwards every call answers
 * MH_ERROR_NOT_INITIALIZED. */
MH_STATUS WINAPI MH_Uninitialize(void);

/* Creates an inactive hook and fills *ppOriginal (may be NULL) with its trampoline. The detour
 * must lie in committed executable memory when the call is made (MH_ERROR_NOT_EXECUTABLE
 * otherwise): that is asked at each creation, never remembered. */
MH_STATUS WINAPI MH_CreateHook(LPVOID pTarget, LPVOID pDetour, LPVOID* ppOriginal);
/* As MH_CreateHook, for an export of a module already loaded in the process (none is loaded). */
MH_STATUS WINAPI MH_CreateHookApi(LPCWSTR pszModule, LPCSTR pszProcName, LPVOID pDetour,
                                  LPVOID* ppOriginal);
/* As MH_CreateHookApi, and fills *ppTarget (may be NULL) with the export's address, the target to
 * name in the other calls. */
MH_STATUS WINAPI MH_CreateHookApiEx(LPCWSTR pszModule, LPCSTR pszProcName, LPVOID pDetour,
                                    LPVOID* ppOriginal, LPVOID* ppTarget);
/* Disables the hook if needed and restores the target's original bytes exactly; its code is
 * retired (see above). Only a hook whose jump is at the entry needs a freeze for that; any other
 * removal suspends no thread. When another engine has since hooked on top of this hook, its
 * bytes stay: this hook's relay then only passes through to the trampoline, and both stay
 * allocated for the life of the process. */
MH_STATUS WINAPI MH_RemoveHook(LPVOID pTarget);

/* Both suspend every other thread of the process for the patch (once for MH_ALL_HOOKS) and
 * move any thread standing in the bytes being changed to the equivalent place. A target that
 * is no longer committed executable memory (its module unloaded) answers
 * MH_ERROR_NOT_EXECUTABLE, one that cannot be read MH_ERROR_MEMORY_PROTECT, before any of its
 * bytes is touched; MH_ALL_HOOKS then still enables the others and answers the first failure.
 * Every thread is resumed and every lock released whatever the answer. */
MH_STATUS WINAPI MH_EnableHook(LPVOID pTarget);
MH_STATUS WINAPI MH_DisableHook(LPVOID pTarget);

/* Queue the enabling or disabling of a created hook (or of every hook, MH_ALL_HOOKS), changing
 * nothing yet: MH_OK, or MH_ERROR_NOT_CREATED for a target with no hook. The last request for a
 * hook counts; a hook already in the requested state is no error. MH_EnableHook and
 * MH_DisableHook replace what is queued for the hooks they change; a hook created or removed
 * drops out of the queue. */
MH_STATUS WINAPI MH_QueueEnableHook(LPVOID pTarget);
MH_STATUS WINAPI MH_QueueDisableHook(LPVOID pTarget);
/* Applies every queued change under one freeze of the other threads (none when nothing is to
 * change), as MH_EnableHook / MH_DisableHook do for one hook. A hook that fails stays queued and
 * the other changes are still made; the first failure is answered. */
MH_STATUS WINAPI MH_ApplyQueued(void);

/* The status's enumerator name, for messages. */
const char* WINAPI MH_StatusToString(MH_STATUS status);

#ifdef __cplusplus
}
#endif

#endif /* FROSTVANE_HOOK_ENGINE_H */
