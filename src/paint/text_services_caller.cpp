// The text services' caller test, with the two modules it last told apart.
#include "paint/text_services_caller.h"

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
// 0 unwatched, 1 registering, 2 watched, 3 not to be watched (it failed, or the DLL goes).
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

void StopNotifications() noexcept {
    const auto unregisterNotification = reinterpret_cast<UnregisterDllNotification>(
        reinterpret_cast<void*>(LoaderFunction("LdrUnregisterDllNotification")));
    if (unregisterNotification && watchCookie) {
        unregisterNotification(watchCookie);
    }
    watchCookie = nullptr;
}

// True when unloads are counted. The first caller registers; one meanwhile, or one when
// registering failed, goes without (nothing waits: a thread may be drawing under the
// loader's lock, which registering takes).
bool UnloadsCounted() noexcept {
    int state = watchState.load(std::memory_order_acquire);
    if (state != 0) {
        return state == 2;
    }
    if (!watchState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        return state == 2;
    }
    const auto registerNotification = reinterpret_cast<RegisterDllNotification>(
        reinterpret_cast<void*>(LoaderFunction("LdrRegisterDllNotification")));
    PVOID cookie = nullptr;
    const bool watched =
        registerNotification && registerNotification(0, NoteUnload, nullptr, &cookie) >= 0;
    watchCookie = cookie;
    // The DLL may have begun to go meanwhile: then the notification goes at once.
    int registering = 1;
    if (!watchState.compare_exchange_strong(registering, watched ? 2 : 3,
                                            std::memory_order_acq_rel)) {
        if (watched) {
            StopNotifications();
        }
        return false;
    }
    return watched;
}

// Modules already told apart: the text services' once found, and the last other caller's,
// each with the count of unloads when it was looked at.
struct KnownModule {
    HMODULE module = nullptr;
    uint32_t unloads = 0;
    bool Is(HMODULE other, uint32_t now) const noexcept {
        return module && module == other && unloads == now;
    }
};
SRWLOCK knownLock = SRWLOCK_INIT;
KnownModule textServicesModule;
KnownModule otherModule;

}  // namespace

bool IsTextServicesCaller(const void* caller) noexcept {
    // The module the caller's code lies in, which stays loaded while that code runs; code of
    // no module (generated code, say) is not the text services'.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(caller), &module) ||
        !module) {
        return false;
    }
    const bool counted = UnloadsCounted();
    // Read before the look: an unload meanwhile leaves what it finds known under a count
    // already past.
    const uint32_t now = unloads.load(std::memory_order_acquire);
    if (counted) {
        const SharedLock lock(knownLock);
        if (textServicesModule.Is(module, now)) {
            return true;
        }
        if (otherModule.Is(module, now)) {
            return false;
        }
    }
    const bool textServices = IsTextServicesModule(module);
    if (counted) {
        const ExclusiveLock lock(knownLock);
        (textServices ? textServicesModule : otherModule) = KnownModule{module, now};
    }
    return textServices;
}

void StopWatchingUnloads() noexcept {
    if (watchState.exchange(3, std::memory_order_acq_rel) == 2) {
        StopNotifications();
    }
}

}  // namespace Frostvane
