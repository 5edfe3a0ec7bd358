// Installing, reporting and taking down the rows of the hook table.
#include "hook/hook_table.h"

#include "hook_engine.h"

namespace Frostvane {

int hookCounter = 0;

void InstallHooks() noexcept {
    for (HookEntry& row : HookTable) {
        if (MH_CreateHook(row.target, row.detour, &row.trampoline) == MH_OK) {
            row.created = true;
        }
        ++hookCounter;
    }
}

void ReportRefusedHooks() noexcept {
    for (const HookEntry& row : HookTable) {
        if (!row.created) {
            ReportHookFailure(row);
        }
    }
}

void UninstallHooks() noexcept {
    MH_DisableHook(MH_ALL_HOOKS);
    MH_Uninitialize();
    // The engine has freed the trampolines with the hooks.
    for (HookEntry& row : HookTable) {
        row.created = false;
        row.trampoline = nullptr;
    }
}

void ReportHookFailure(const HookEntry& row) noexcept {
    wchar_t text[64];
    wsprintfW(text, L"Failed to create hook <%d>", static_cast<int>(&row - HookTable));
    MessageBoxW(nullptr, text, L"Frostvane Error", MB_ICONERROR);
}

}  // namespace Frostvane
