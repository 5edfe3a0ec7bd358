// Moving frozen threads between a target's entry and its hook's trampoline.
#include "thread_moves.h"

namespace hook_engine {
namespace {

// Whether the thread at the very entry came there from the hook's stub, while the stub still
// led to the target (before the hook's first patch), and must run the original. Its r11 tells
// (the stub sets it; r11 is scratch in the x64 calling convention and no function reads it on
// entry). Once the hook has been patched the stub has led to the trampoline ever since, so no
// thread comes from it to the entry: r11 is not asked, and a direct caller whose r11 still
// holds the stub from an earlier call runs the detour. At the first patch such a caller runs
// the original once: its call began before MH_EnableHook returned, as did that of a thread one
// instruction further on, which is moved into the trampoline too.
bool CameFromTheStub(const Hook& hook, const FrozenThread& thread) noexcept {
    return !hook.everPatched &&
           thread.registers[RegisterR11] == reinterpret_cast<DWORD64>(StubOf(hook.slot));
}

}  // namespace

// Those inside go before the write: there they run the same code whether the write then
// succeeds or not. One at the very entry stays and will run the detour, as any new call does,
// unless it came from the stub.
bool MoveIntoTrampoline(const Hook& hook, FrozenThreads& threads) noexcept {
    const auto begin = reinterpret_cast<DWORD64>(hook.target);
    const size_t span = CoveredLength(hook);
    for (size_t i = 0; i < threads.Count(); ++i) {
        const DWORD64 ip = threads[i].ip;
        if (ip == begin && CameFromTheStub(hook, threads[i])) {
            if (!threads.SetIp(i, reinterpret_cast<DWORD64>(TrampolineOf(hook)))) {
                return false;
            }
            continue;
        }
        if (ip <= begin || ip >= begin + span) {
            continue;
        }
        size_t m = 0;
        while (m < hook.mapCount && (hook.map[m].targetOffset != ip - begin ||
                                     hook.map[m].targetOffset >= hook.copiedLength)) {
            ++m;
        }
        if (m == hook.mapCount) {
            return false;  // not at an instruction of its own
        }
        const auto moved =
            reinterpret_cast<DWORD64>(TrampolineOf(hook)) + hook.map[m].trampolineOffset;
        if (!threads.SetIp(i, moved)) {
            return false;
        }
    }
    return true;
}

void MoveOutOfTrampoline(const Hook& hook, FrozenThreads& threads) noexcept {
    const auto begin = reinterpret_cast<DWORD64>(TrampolineOf(hook));
    for (size_t i = 0; i < threads.Count(); ++i) {
        const DWORD64 ip = threads[i].ip;
        if (ip < begin || ip >= begin + hook.trampolineSize) {
            continue;
        }
        for (size_t m = 0; m < hook.mapCount; ++m) {
            if (hook.map[m].trampolineOffset != ip - begin) {
                continue;
            }
            threads.SetIp(i, reinterpret_cast<DWORD64>(hook.target) + hook.map[m].targetOffset);
            break;
        }
    }
}

}  // namespace hook_engine
