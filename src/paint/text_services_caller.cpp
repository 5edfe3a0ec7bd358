// The text services' caller test, with the two modules it last told apart.
#include "paint/text_services_caller.h"

#include "platform/pe_image.h"
#include "platform/scoped.h"
#include "platform/text.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace Frostvane {

namespace {

// True when `module` is the text services' msctf.dll, known by its file name: asking the
// loader for "msctf.dll" by name searches the disk when it is not loaded.
bool IsTextServicesModule(HMODULE module) noexcept {
    wchar_t path[1024];
    const DWORD length = GetModuleFileNameW(module, path, ARRAYSIZE(path));
    if (length == 0 || length >= ARRAYSIZE(path)) {
        return false;
    }
    const wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\' && name[-1] != L'/') {
        --name;
    }
    return EqualsIgnoringAsciiCase(std::wstring_view(name, path + length - name), L"msctf.dll");
}

// The loader's DLL notifications (LdrRegisterDllNotification, ntdll's, as Microsoft documents
// it): every unload moves a count, so that a module kept below is known only as long as no
// module was unloaded since, and another image loaded at its base is looked at afresh.
constexpr ULONG DllUnloaded = 2;  // LDR_DLL_NOTIFICATION_REASON_UNLOADED
using DllNotification = VOID(CALLBACK*)(ULONG reason, const void* data, PVOID context);
using RegisterDllNotification = LONG(NTAPI*)(ULONG flags, DllNotification notification,
                                             PVOID context, PVOID* cookie);
using UnregisterDllNotification = LONG(NTAPI*)(PVOID cookie);

std::atomic<uint32_t> unloads{0};
// 0 unwatched, 1 registering, 2 watched, 3 not watched (registering failed, or the DLL goes).
std::atomic<int> watchState{0};
PVOID watchCookie = nullptr;

VOID CALLBACK NoteUnload(ULONG reason, const void*, PVOID) noexcept {
    if (reason == DllUnloaded) {
        unloads.fetch_add(1, std::memory_order_acq_rel);
    }
}

FARPROC LoaderFunction(const char* name) noexcept {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // always loaded
    return ntdll ? GetProcAddress(ntdll, name) : nullptr;
}

// A module already told apart: the text services' once found, and the last other caller's.
// While unloads are counted it is known by its image's extent and the count when it was looked
// at, and a caller's address alone tells it (no call into the system). Otherwise by the
// stretch of pages that held the caller, as VirtualQuery reports them: a module loaded where
// another was unloaded shows another stretch, or is looked at afresh after its pages change.
struct KnownModule {
    uintptr_t start = 0;
    uintptr_t end = 0;
    uint32_t unloads = 0;
    const void* regionBase = nullptr;
    SIZE_T regionSize = 0;
    bool Holds(uintptr_t at, uint32_t now) const noexcept {
        return start && at - start < end - start && unloads == now;
    }
    bool Holds(const MEMORY_BASIC_INFORMATION& info) const noexcept {
        return start && reinterpret_cast<uintptr_t>(info.AllocationBase) == start &&
               info.BaseAddress == regionBase && info.RegionSize == regionSize;
    }
};
SRWLOCK knownLock = SRWLOCK_INIT;
KnownModule textServicesModule;
KnownModule otherModule;

}  // namespace

void WatchUnloads() noexcept {
    int unwatched = 0;
    if (!watchState.compare_exchange_strong(unwatched, 1, std::memory_order_acq_rel)) {
        return;
    }
    const auto registerNotification = reinterpret_cast<RegisterDllNotification>(
        reinterpret_cast<void*>(LoaderFunction("LdrRegisterDllNotification")));
    PVOID cookie = nullptr;
    const bool watched =
        registerNotification && registerNotification(0, NoteUnload, nullptr, &cookie) >= 0;
    watchCookie = cookie;
    watchState.store(watched ? 2 : 3, std::memory_order_release);
}

bool IsTextServicesCaller(const void* caller) noexcept {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    const bool counted = watchState.load(std::memory_order_acquire) == 2;
    // Read before the look: an unload meanwhile leaves what it finds known under a count
    // already past.
    const uint32_t now = unloads.load(std::memory_order_acquire);
    if (counted) {
        const SharedLock lock(knownLock);
        if (textServicesModule.Holds(at, now)) {
            return true;
        }
        if (otherModule.Holds(at, now)) {
            return false;
        }
    }
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(caller, &info, sizeof info) || info.Type != MEM_IMAGE) {
        return false;  // no image at all: not the text services' module
    }
    if (!counted) {
        const SharedLock lock(knownLock);
        if (textServicesModule.Holds(info)) {
            return true;
        }
        if (otherModule.Holds(info)) {
            return false;
        }
    }
    SIZE_T imageSize = 0;
    const HMODULE module = ModuleFromAddress(caller, &imageSize);
    const bool textServices = module && IsTextServicesModule(module);
    const auto start = reinterpret_cast<uintptr_t>(info.AllocationBase);
    const ExclusiveLock lock(knownLock);
    (textServices ? textServicesModule : otherModule) =
        KnownModule{start, start + imageSize, now, info.BaseAddress, info.RegionSize};
    return textServices;
}

void StopWatchingUnloads() noexcept {
    if (watchState.exchange(3, std::memory_order_acq_rel) == 2) {
        const auto unregisterNotification = reinterpret_cast<UnregisterDllNotification>(
            reinterpret_cast<void*>(LoaderFunction("LdrUnregisterDllNotification")));
        if (unregisterNotification && watchCookie) {
            unregisterNotification(watchCookie);
        }
        watchCookie = nullptr;
    }
}

}  // namespace Frostvane
