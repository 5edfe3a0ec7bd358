/*
 * Hooks ntdll's handle-making functions through MinHook and keeps, in one fixed table, who called
 * them. InstallHandleOrigins has to run first; from then on a hooked call runs the real function,
 * and on success Note fills the slot of the returned handle value with the function's name, the
 * call stack and a running number. HandleOrigin later reads that slot and only then turns the raw
 * addresses into module names and offsets. Nothing clears a slot when its handle is closed, so an
 * answer tells of the last handle noted with that value.
 */
#include "handle_origins.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "export_hook.h"

namespace {

constexpr int kFrames = 14;
constexpr ULONG_PTR kSlots = 1 << 14;  // handle values below 0x10000: the stand-in holds ~100

// One slot per handle value (a multiple of four), written by the thread that made it.
struct Origin {
    // Zero until the slot is first filled, since the counter is incremented before its value is
    // stored; HandleOrigin takes zero as "unknown".
    LONG order;
    // Points at the literal given to Install or Note and is not a copy, so the text has to last as
    // long as the process.
    const char* made;
    void* frames[kFrames];
};
Origin origins[kSlots];
LONG made = 0;

// Handle values step by four, so 0x1f4 goes to slot 125. A pseudo-handle such as -1 is far beyond
// the table once shifted and is dropped by the range check.
void Note(HANDLE handle, const char* function) {
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value == 0 || (value >> 2) >= kSlots) {
        return;  // none, or a pseudo-handle
    }
    Origin& origin = origins[value >> 2];
    origin.made = function;
    // From the caller of the ntdll function on.
    const USHORT frames = RtlCaptureStackBackTrace(2, kFrames, origin.frames, nullptr);
    // A reused slot may hold a deeper stack from an earlier handle; clearing the tail keeps those
    // callers out of the new one.
    for (USHORT i = frames; i < kFrames; ++i) {
        origin.frames[i] = nullptr;
    }
    origin.order = InterlockedIncrement(&made);
}

// A function whose first parameter receives the handle, with the rest of its parameters.
template <int Id, typename... Rest>
struct Watched {
    using Fn = LONG(WINAPI*)(PHANDLE, Rest...);
    // These statics exist once per instantiation. Id keeps them apart where the parameter types
    // are the same, as for NtOpenEvent and NtOpenKey, which would otherwise share one original
    // pointer and one name.
    static inline Fn original = nullptr;
    static inline const char* name = nullptr;
    static LONG WINAPI Detour(PHANDLE handle, Rest... rest) {
        const LONG status = original(handle, rest...);
        // An NTSTATUS of zero or above is success; on failure the output handle may hold nothing
        // meaningful.
        if (status >= 0 && handle) {
            Note(*handle, name);
        }
        return status;
    }
    static bool Install(HMODULE ntdll, const char* function) {
        // Set before the hook goes in, because the detour may run on another thread as soon as it
        // does.
        name = function;
        return HookExport(ntdll, function, &Detour, &original);
    }
};

using Access = ACCESS_MASK;
using Attributes = const void*;
using Any = void*;

using DuplicateFn = LONG(WINAPI*)(HANDLE, HANDLE, HANDLE, PHANDLE, ACCESS_MASK, ULONG, ULONG);
DuplicateFn originalDuplicate = nullptr;

// Has its own detour because the new handle comes back through the fourth parameter, not the
// first. A handle made for another process is not noted: its value belongs to that process's
// table.
LONG WINAPI WatchedDuplicate(HANDLE fromProcess, HANDLE from, HANDLE toProcess, PHANDLE to,
                             ACCESS_MASK access, ULONG attributes, ULONG options) {
    const LONG status =
        originalDuplicate(fromProcess, from, toProcess, to, access, attributes, options);
    if (status >= 0 && to && toProcess == GetCurrentProcess()) {
        Note(*to, "NtDuplicateObject");
    }
    return status;
}

// An address outside every module leaves owner null, so the text becomes "?+" and the full
// address.
std::wstring Where(void* address) {
    HMODULE owner = nullptr;
    const std::wstring name = ModuleNameAt(address, &owner);
    wchar_t offset[24];
    swprintf(offset, 24, L"+%llx",
             static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(address) -
                                             reinterpret_cast<ULONG_PTR>(owner)));
    return name + offset;
}

}  // namespace

std::wstring ModuleNameAt(const void* address, HMODULE* owner) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    // The flag leaves the module's reference count alone, so looking up an address never keeps a
    // DLL loaded.
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        GetModuleFileNameW(module, path, MAX_PATH);
    }
    if (owner) {
        *owner = module;
    }
    const wchar_t* name = wcsrchr(path, L'\\');
    return name ? name + 1 : path;
}

// MinHook may already have been initialised elsewhere in the process, which counts as success. The
// chain stops at the first hook that fails and leaves those before it installed.
bool InstallHandleOrigins() {
    const MH_STATUS status = MH_Initialize();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return (status == MH_OK || status == MH_ERROR_ALREADY_INITIALIZED) &&
           Watched<0, Access, Attributes, ULONG, BOOLEAN>::Install(ntdll, "NtCreateEvent") &&
           Watched<1, Access, Attributes>::Install(ntdll, "NtOpenEvent") &&
           Watched<2, Access, Attributes, LONG, LONG>::Install(ntdll, "NtCreateSemaphore") &&
           Watched<3, Access, Attributes, BOOLEAN>::Install(ntdll, "NtCreateMutant") &&
           Watched<4, Access, Attributes, ULONG, Any, ULONG, Any>::Install(ntdll, "NtCreateKey") &&
           Watched<5, Access, Attributes>::Install(ntdll, "NtOpenKey") &&
           Watched<6, Access, Attributes, ULONG>::Install(ntdll, "NtOpenKeyEx") &&
           Watched<7, Access, Attributes, Any, Any, ULONG, ULONG, ULONG, ULONG, Any,
                   ULONG>::Install(ntdll, "NtCreateFile") &&
           Watched<8, Access, Attributes, Any, ULONG, ULONG>::Install(ntdll, "NtOpenFile") &&
           Watched<9, Access, Attributes, Any, ULONG, ULONG, HANDLE>::Install(ntdll,
                                                                              "NtCreateSection") &&
           Watched<10, Access, Attributes, HANDLE, Any, Any, ULONG, SIZE_T, SIZE_T, SIZE_T,
                   Any>::Install(ntdll, "NtCreateThreadEx") &&
           Watched<11, Access, Attributes, ULONG>::Install(ntdll, "NtCreateTimer") &&
           Watched<12, Access, Attributes, ULONG>::Install(ntdll, "NtCreateIoCompletion") &&
           Watched<13, Access, Attributes, ULONG>::Install(ntdll, "NtCreateKeyedEvent") &&
           HookExport(ntdll, "NtDuplicateObject", &WatchedDuplicate, &originalDuplicate);
}

// The lowest two bits of the value are ignored, as in Note.
std::wstring HandleOrigin(unsigned value) {
    if ((value >> 2) >= kSlots || !origins[value >> 2].order) {
        return L"origin-unknown";
    }
    const Origin& origin = origins[value >> 2];
    wchar_t head[64];
    swprintf(head, 64, L"%hs#%ld", origin.made, origin.order);
    std::wstring text = head;
    for (void* frame : origin.frames) {
        if (!frame) {
            break;
        }
        text += L"<" + Where(frame);
    }
    return text;
}
