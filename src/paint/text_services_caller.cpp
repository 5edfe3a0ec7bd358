// The text services' caller test, with the two stretches of code it last told apart.
#include "paint/text_services_caller.h"

#include "platform/pe_image.h"
#include "platform/scoped.h"
#include "platform/text.h"

#include <windows.h>

#include <string_view>

namespace Frostvane {

namespace {

// True when `module` is the text services' msctf.dll, known by its file name: asking the
// loader for "msctf.dll" by name searches the disk when it is not loaded.
bool IsTextServicesModule(HMODULE module) noexcept {
    if (!module) {
        return false;
    }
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

// Caller code already told apart: the text services' once found, and the last other
// caller's. Code is known by the stretch of pages of one image that holds it, as
// VirtualQuery reports them: a module loaded where another was unloaded shows another
// stretch, or is looked at afresh after its pages change.
struct KnownCode {
    const void* image = nullptr;
    const void* start = nullptr;
    SIZE_T size = 0;
    bool Holds(const MEMORY_BASIC_INFORMATION& info) const noexcept {
        return image && info.AllocationBase == image && info.BaseAddress == start &&
               info.RegionSize == size;
    }
};
SRWLOCK knownCodeLock = SRWLOCK_INIT;
KnownCode textServicesCode;
KnownCode otherCode;

}  // namespace

bool IsTextServicesCaller(const void* caller) noexcept {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(caller, &info, sizeof info) || info.Type != MEM_IMAGE) {
        return false;  // no image at all: not the text services' module
    }
    {
        const SharedLock lock(knownCodeLock);
        if (textServicesCode.Holds(info)) {
            return true;
        }
        if (otherCode.Holds(info)) {
            return false;
        }
    }
    const bool textServices = IsTextServicesModule(ModuleFromAddress(caller));
    const ExclusiveLock lock(knownCodeLock);
    (textServices ? textServicesCode : otherCode) =
        KnownCode{info.AllocationBase, info.BaseAddress, info.RegionSize};
    return textServices;
}

}  // namespace Frostvane
