#include "hook/hook_table.h"

#include "hook/detours.h"
#include "hook_engine.h"

namespace Frostvane {

// In install order; each target is the DLL's own import of the function.
HookEntry HookTable[HookCount] = {
    HookEntry::Row<HookCreateWindowExW>(::CreateWindowExW, Hook::MyCreateWindowExW),
    HookEntry::Row<HookDestroyWindow>(::DestroyWindow, Hook::MyDestroyWindow),
    HookEntry::Row<HookBeginPaint>(::BeginPaint, Hook::MyBeginPaint),
    HookEntry::Row<HookEndPaint>(::EndPaint, Hook::MyEndPaint),
    HookEntry::Row<HookFillRect>(::FillRect, Hook::MyFillRect),
    HookEntry::Row<HookDrawTextW>(::DrawTextW, Hook::MyDrawTextW),
    HookEntry::Row<HookDrawTextExW>(::DrawTextExW, Hook::MyDrawTextExW),
    HookEntry::Row<HookExtTextOutW>(::ExtTextOutW, Hook::MyExtTextOutW),
    HookEntry::Row<HookCreateCompatibleDC>(::CreateCompatibleDC, Hook::MyCreateCompatibleDC),
    HookEntry::Row<HookGetThemeColor>(::GetThemeColor, Hook::MyGetThemeColor),
    HookEntry::Row<HookDrawThemeText>(::DrawThemeText, Hook::MyDrawThemeText),
    HookEntry::Row<HookDrawThemeTextEx>(::DrawThemeTextEx, Hook::MyDrawThemeTextEx),
    HookEntry::Row<HookDrawThemeBackground>(::DrawThemeBackground, Hook::MyDrawThemeBackground),
    HookEntry::Row<HookDrawThemeBackgroundEx>(::DrawThemeBackgroundEx,
                                              Hook::MyDrawThemeBackgroundEx),
    HookEntry::Row<HookPatBlt>(::PatBlt, Hook::MyPatBlt),
};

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
