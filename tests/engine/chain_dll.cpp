// A DLL with its own copy of the engine, hooking a function of the test program; built twice
// (CHAIN_MARK 100 and 10000) so that two copies hook the same target and chain.
#include <windows.h>

#include "hook_engine.h"

namespace {

using IntFn = int(int);
IntFn* Trampoline = nullptr;
void* Target = nullptr;
volatile LONG Calls = 0;

int Detour(int x) {
    InterlockedIncrement(&Calls);
    return Trampoline(x) + CHAIN_MARK;
}

}  // namespace

extern "C" __declspec(dllexport) int ChainInstall(void* target) {
    MH_STATUS status = MH_Initialize();
    if (status != MH_OK) {
        return status;
    }
    void* trampoline = nullptr;
    status = MH_CreateHook(target, reinterpret_cast<void*>(&Detour), &trampoline);
    if (status != MH_OK) {
        return status;
    }
    Trampoline = reinterpret_cast<IntFn*>(trampoline);
    Target = target;
    return MH_EnableHook(target);
}

extern "C" __declspec(dllexport) int ChainEnable() {
    return MH_EnableHook(Target);
}
extern "C" __declspec(dllexport) int ChainDisable() {
    return MH_DisableHook(Target);
}

extern "C" __declspec(dllexport) int ChainRemove() {
    const MH_STATUS status = MH_RemoveHook(Target);
    if (status != MH_OK) {
        return status;
    }
    return MH_Uninitialize();
}

extern "C" __declspec(dllexport) LONG ChainCalls() {
    return InterlockedExchange(&Calls, 0);
}
