// Stands in for Windows Explorer: this program's file name is explorer.exe, so the Frostvane
// object it creates through COM runs the start-up sequence inside it. It shows each of the
// fifteen functions before and after the creation, and whether its entry now leads into
// Frostvane.dll.
#include <windows.h>

#include <ocidl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hooked_functions.h"

namespace {

constexpr CLSID FrostvaneClsid = {
    0x6A1F0C52, 0x3D87, 0x4B9E, {0xA2, 0xC4, 0x85, 0xE7, 0xD0, 0x91, 0x3F, 0x6B}};

// The state of one function: its entry and the entry's first bytes before the creation.
struct Entry {
    void* address = nullptr;
    uint8_t before[8] = {};
};

using hooked_functions::HookedFunctions;
using hooked_functions::JumpChainEntersRange;

void PrintBytes(const uint8_t* bytes) {
    for (int i = 0; i < 8; ++i) {
        printf("%02X ", bytes[i]);
    }
}

}  // namespace

int main() {
    Entry entries[15];
    for (int i = 0; i < 15; ++i) {
        const hooked_functions::HookedFunction& f = HookedFunctions[i];
        entries[i].address =
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(f.module), f.name));
        if (!entries[i].address) {
            printf("%s is missing from this system\n", f.name);
            return 1;
        }
        memcpy(entries[i].before, entries[i].address, sizeof(entries[i].before));
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    printf("Host: %ls\n", self);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IObjectWithSite* object = nullptr;
    const HRESULT hr = CoCreateInstance(FrostvaneClsid, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IObjectWithSite, reinterpret_cast<void**>(&object));
    printf("CoCreateInstance({6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}) = 0x%08lX\n",
           static_cast<unsigned long>(hr));
    HMODULE dll = GetModuleHandleW(L"Frostvane.dll");
    if (FAILED(hr) || !dll) {
        printf("Frostvane.dll was not loaded: is it registered (regsvr32 Frostvane.dll)?\n");
        return 1;
    }
    wchar_t dllPath[MAX_PATH];
    GetModuleFileNameW(dll, dllPath, MAX_PATH);
    printf("Loaded:  %ls\n\n", dllPath);

    const auto* base = reinterpret_cast<const uint8_t*>(dll);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const uint8_t* end = base + nt->OptionalHeader.SizeOfImage;

    printf("%-3s %-22s %-12s %-25s %-25s %s\n", "#", "function", "module", "entry before",
           "entry now", "hooked");
    int hooked = 0;
    for (int i = 0; i < 15; ++i) {
        const hooked_functions::HookedFunction& f = HookedFunctions[i];
        const Entry& e = entries[i];
        const auto* now = static_cast<const uint8_t*>(e.address);
        const bool into =
            memcmp(now, e.before, sizeof(e.before)) != 0 && JumpChainEntersRange(now, base, end);
        hooked += into;
        printf("%-3d %-22s %-12ls ", i, f.name, f.module);
        PrintBytes(e.before);
        printf(" ");
        PrintBytes(now);
        printf(" %s\n", into ? "yes, into Frostvane.dll" : "no");
    }
    printf("\n%d of 15 functions hooked.\n", hooked);
    object->SetSite(nullptr);
    object->Release();
    CoUninitialize();
    return hooked == 15 ? 0 : 1;
}
