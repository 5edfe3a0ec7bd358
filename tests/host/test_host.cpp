// A small COM client that stands in for Explorer: built once, copied under several names by
// the host detection tests. It creates the Frostvane object through CoCreateInstance by its
// class identifier and reports on standard output what each creation did:
//
//   create <hr>                 the result of CoCreateInstance
//   patched <indices>           hooked functions whose entry bytes differ from before any creation
//   active <indices>            hooked functions whose entry now jumps into Frostvane.dll
//   new <indices>               functions patched by this creation
//   border <text>               HKCU PaddedBorderWidth after the creation
//   message <text>|<caption>|<style>   a MessageBoxW call (answered IDOK, never shown)
//   gdiplus-startups <n>        calls of GdiplusStartup in the whole run (printed at the end)
//
// Arguments, one step each: "create", "escape-create" (Escape held on this thread while
// creating), "race=<n>" (n threads released at once, each creating one object; reported as
// one creation whose result is the first failure or S_OK), "border=<text>" (sets
// PaddedBorderWidth before the next creation).
#include "host/com_objects.h"
#include "hook_engine.h"
#include "host_test_support.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace Frostvane;

namespace {

constexpr int Count = 15;
constexpr size_t EntryBytes = 16;

struct Entry {
    void* address = nullptr;
    unsigned char bytes[EntryBytes] = {};
};

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        out += *text == L'\n' ? std::string("\\n")
                              : std::string(1, *text < 128 ? static_cast<char>(*text) : '?');
    }
    return out;
}

int WINAPI RecordMessageBoxW(HWND /*owner*/, LPCWSTR text, LPCWSTR caption, UINT style) {
    printf("message %s|%s|0x%X\n", Narrow(text ? text : L"").c_str(),
           Narrow(caption ? caption : L"").c_str(), style);
    fflush(stdout);
    return IDOK;
}

void Snapshot(Entry (&entries)[Count]) {
    for (int i = 0; i < Count; ++i) {
        if (entries[i].address) {
            memcpy(entries[i].bytes, entries[i].address, EntryBytes);
        }
    }
}

std::string Differing(const Entry (&now)[Count], const Entry (&before)[Count]) {
    std::string list;
    for (int i = 0; i < Count; ++i) {
        if (memcmp(now[i].bytes, before[i].bytes, EntryBytes) != 0) {
            list += (list.empty() ? "" : ",") + std::to_string(i);
        }
    }
    return list.empty() ? "none" : list;
}

std::string IntoDll(const Entry (&now)[Count]) {
    HMODULE dll = GetModuleHandleW(L"Frostvane.dll");
    if (!dll) {
        return "none";
    }
    const auto* base = reinterpret_cast<const BYTE*>(dll);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const BYTE* end = base + nt->OptionalHeader.SizeOfImage;
    std::string list;
    for (int i = 0; i < Count; ++i) {
        if (now[i].address && host_test::JumpChainEntersRange(now[i].address, base, end)) {
            list += (list.empty() ? "" : ",") + std::to_string(i);
        }
    }
    return list.empty() ? "none" : list;
}

using GdiplusStartupFn = int(WINAPI*)(ULONG_PTR*, const void*, void*);
GdiplusStartupFn RealGdiplusStartup = nullptr;
volatile LONG GdiplusStartups = 0;

// Slow on purpose: a second creation arriving meanwhile must still not start GDI+ again.
int WINAPI CountGdiplusStartup(ULONG_PTR* token, const void* input, void* output) {
    InterlockedIncrement(&GdiplusStartups);
    Sleep(100);
    return RealGdiplusStartup(token, input, output);
}

// Creations on `count` threads at once, each in an apartment of its own.
HRESULT Race(int count) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Racer {
        HANDLE go;
        HRESULT result;
        HANDLE thread;
    };
    std::vector<Racer> racers(count, Racer{go, E_FAIL, nullptr});
    for (Racer& racer : racers) {
        racer.thread = CreateThread(
            nullptr, 0,
            [](void* parameter) -> DWORD {
                auto* self = static_cast<Racer*>(parameter);
                CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
                WaitForSingleObject(self->go, INFINITE);
                IObjectWithSite* object = nullptr;
                self->result =
                    CoCreateInstance(FrostvaneClsid, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IObjectWithSite, reinterpret_cast<void**>(&object));
                if (object) {
                    object->Release();
                }
                CoUninitialize();
                return 0;
            },
            &racer, 0, nullptr);
    }
    Sleep(100);  // every racer waiting
    SetEvent(go);
    HRESULT result = S_OK;
    for (Racer& racer : racers) {
        WaitForSingleObject(racer.thread, INFINITE);
        CloseHandle(racer.thread);
        if (FAILED(racer.result) && SUCCEEDED(result)) {
            result = racer.result;
        }
    }
    CloseHandle(go);
    return result;
}

void SetEscape(bool down) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_ESCAPE] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // MessageBoxW through this program's own copy of the engine, so that a start-up message
    // is seen and answered without a window.
    if (MH_Initialize() != MH_OK ||
        MH_CreateHook(reinterpret_cast<void*>(&MessageBoxW),
                      reinterpret_cast<void*>(&RecordMessageBoxW), nullptr) != MH_OK ||
        MH_EnableHook(reinterpret_cast<void*>(&MessageBoxW)) != MH_OK) {
        printf("error engine\n");
        return 2;
    }
    // GDI+ start-ups counted the same way.
    RealGdiplusStartup = nullptr;
    void* gdiplusStartup =
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"gdiplus.dll"), "GdiplusStartup"));
    if (!gdiplusStartup ||
        MH_CreateHook(gdiplusStartup, reinterpret_cast<void*>(&CountGdiplusStartup),
                      reinterpret_cast<void**>(&RealGdiplusStartup)) != MH_OK ||
        MH_EnableHook(gdiplusStartup) != MH_OK) {
        printf("error engine gdiplus\n");
        return 2;
    }
    Entry original[Count], previous[Count], now[Count];
    for (int i = 0; i < Count; ++i) {
        original[i].address = previous[i].address = now[i].address =
            host_test::HookedFunctionAddress(i);
        if (!original[i].address) {
            printf("error missing %s\n", host_test::HookedFunctions[i].name);
            return 2;
        }
    }
    Snapshot(original);
    Snapshot(previous);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        printf("error com\n");
        return 2;
    }
    std::vector<IObjectWithSite*> objects;
    for (int a = 1; a < argc; ++a) {
        const std::wstring step = argv[a];
        if (step.rfind(L"border=", 0) == 0) {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, host_test::WindowMetricsKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
            const std::wstring value = step.substr(7);
            RegSetValueExW(key, L"PaddedBorderWidth", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
            continue;
        }
        const bool escape = step == L"escape-create";
        const bool race = step.rfind(L"race=", 0) == 0;
        if (!escape && !race && step != L"create") {
            printf("error step\n");
            return 2;
        }
        SetEscape(escape);
        if (escape && (GetKeyState(VK_ESCAPE) & 0x8000) == 0) {
            printf("error escape not held\n");
            return 2;
        }
        IObjectWithSite* object = nullptr;
        const HRESULT hr =
            race ? Race(_wtoi(step.c_str() + 5))
                 : CoCreateInstance(FrostvaneClsid, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IObjectWithSite, reinterpret_cast<void**>(&object));
        SetEscape(false);
        if (object) {
            objects.push_back(object);
        }
        Snapshot(now);
        auto border = host_test::ReadValue(HKEY_CURRENT_USER, host_test::WindowMetricsKey,
                                           L"PaddedBorderWidth");
        printf("create 0x%08lX\n", static_cast<unsigned long>(hr));
        printf("patched %s\n", Differing(now, original).c_str());
        printf("active %s\n", IntoDll(now).c_str());
        printf("new %s\n", Differing(now, previous).c_str());
        printf("border %s\n",
               border ? Narrow(host_test::StringOf(*border).c_str()).c_str() : "(none)");
        fflush(stdout);
        Snapshot(previous);
    }
    for (IObjectWithSite* object : objects) {
        object->SetSite(nullptr);
        object->Release();
    }
    CoUninitialize();
    printf("gdiplus-startups %ld\n", GdiplusStartups);
    printf("done\n");
    fflush(stdout);
    return 0;
}
