#include "hook/hook_table.h"

#include "hook_engine.h"

#include <string>

int hookCounter = 0;

HookEntry::~HookEntry() {
    if (created) {
        MH_RemoveHook(target);
    }
}

void InstallHooks() noexcept {
    for (HookEntry& row : HookTable) {
        MH_STATUS status;
        if (row.byName) {
            status = MH_CreateHookApi(row.moduleName.c_str(), row.exportName, row.detour,
                                      &row.trampoline);
        } else {
            status = MH_CreateHook(row.target, row.detour, &row.trampoline);
        }
        if (status != MH_OK) {
            ReportHookFailure();
        } else {
            row.created = true;
        }
        ++hookCounter;
    }
}

void ReportHookFailure() noexcept {
    wchar_t text[64];
    wsprintfW(text, L"Failed to create hook <%d>", hookCounter);
    MessageBoxW(nullptr, text, L"Frostvane Error", MB_ICONERROR);
}
