// Hooks a module's export with the test's copy of the hook engine: the trampoline in `original`.
#pragma once

#include <windows.h>

#include "hook_engine.h"

template <typename Fn>
bool HookExport(HMODULE module, const char* name, Fn detour, Fn* original) {
    void* target = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    return target &&
           MH_CreateHook(target, reinterpret_cast<void*>(detour),
                         reinterpret_cast<void**>(original)) == MH_OK &&
           MH_EnableHook(target) == MH_OK;
}
