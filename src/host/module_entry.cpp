// DLL entry: the module handle and the host check at attach, the teardown at detach.
#include "host/module_state.h"
#include "hook_engine.h"

#include <objidl.h>
// objidl.h first: GDI+ needs IStream.
#include <gdiplus.h>

#include <cwchar>

namespace {

constexpr wchar_t ExplorerFileName[] = L"explorer.exe";
constexpr size_t ExplorerFileNameLength = 12;

}  // namespace

bool PathNamesExplorer(const wchar_t* path) noexcept {
    const size_t length = wcslen(path);
    if (length < ExplorerFileNameLength) {
        return false;
    }
    const wchar_t* tail = path + length - ExplorerFileNameLength;
    for (size_t i = 0; i < ExplorerFileNameLength; ++i) {
        wchar_t c = tail[i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        if (c != ExplorerFileName[i]) {
            return false;
        }
    }
    return true;
}

void ProcessAttach(HINSTANCE instance) noexcept {
    if (ModuleHandle) {
        return;
    }
    ModuleHandle = instance;
    DisableThreadLibraryCalls(instance);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';  // a cut path need not be terminated
    if (PathNamesExplorer(path)) {
        HostIsExplorer = true;
    }
}

void ProcessDetach() noexcept {
    if (StartupDone) {
        MH_DisableHook(MH_ALL_HOOKS);
        MH_Uninitialize();
    }
    if (GdiplusToken != 0) {
        Gdiplus::GdiplusShutdown(GdiplusToken);
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) noexcept {
    if (reason == DLL_PROCESS_ATTACH) {
        ProcessAttach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        ProcessDetach();
    }
    return TRUE;
}
