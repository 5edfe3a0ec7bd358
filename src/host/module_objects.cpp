// The DLL's long-lived static objects, defined in one place so that they are constructed in
// this order when the DLL is mapped and destroyed in the reverse order after DllMain's
// process-detach work: the hook rows ask for their removal before the maps that the
// detours use go away.
#include "backdrop/backdrop.h"
#include "hook/hook_table.h"
#include "host/registration.h"
#include "paint/fill_hooks.h"
#include "paint/gdi_text.h"
#include "paint/theme_parts.h"
#include "paint/theme_text.h"
#include "tracking/paint_target_hooks.h"
#include "tracking/thread_registry.h"
#include "tracking/window_hooks.h"

namespace {

SetWindowCompositionAttributeFn LookUpSetWindowCompositionAttribute() noexcept {
    // The module reference is kept for the life of the process.
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) {
        return nullptr;
    }
    return reinterpret_cast<SetWindowCompositionAttributeFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
}

}  // namespace

// 1. The undocumented composition entry point.
SetWindowCompositionAttributeFn SetWindowCompositionAttributePtr =
    LookUpSetWindowCompositionAttribute();

// 2. The thread window registry.
ThreadRecordMap<FolderWindowRecord> FolderWindowMap;
ThreadRecordMap<RibbonPaintRecord> RibbonPaintMap;
ThreadIdSet ThemeTextActiveSet;

// 3. The hook table, in install order; each target is the DLL's own import of the function,
//    and each row checks at compile time that its detour has the target's exact type.
HookEntry HookTable[HookCount] = {
    {::CreateWindowExW, Hook::MyCreateWindowExW},
    {::DestroyWindow, Hook::MyDestroyWindow},
    {::BeginPaint, Hook::MyBeginPaint},
    {::EndPaint, Hook::MyEndPaint},
    {::FillRect, Hook::MyFillRect},
    {::DrawTextW, Hook::MyDrawTextW},
    {::DrawTextExW, Hook::MyDrawTextExW},
    {::ExtTextOutW, Hook::MyExtTextOutW},
    {::CreateCompatibleDC, Hook::MyCreateCompatibleDC},
    {::GetThemeColor, Hook::MyGetThemeColor},
    {::DrawThemeText, Hook::MyDrawThemeText},
    {::DrawThemeTextEx, Hook::MyDrawThemeTextEx},
    {::DrawThemeBackground, Hook::MyDrawThemeBackground},
    {::DrawThemeBackgroundEx, Hook::MyDrawThemeBackgroundEx},
    {::PatBlt, Hook::MyPatBlt},
};

// 4. The class identifier as registry text.
const std::wstring ClsidString = L"{6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}";
