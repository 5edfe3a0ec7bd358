// The hook table's fifteen rows: here, where every detour is known, so that hook/ names
// none of the floors above it.
#include "hook/hook_table.h"
#include "paint/detours.h"
#include "tracking/detours.h"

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

}  // namespace Frostvane
