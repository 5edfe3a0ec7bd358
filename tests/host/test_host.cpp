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
//   gdiplus-shutdown            a call of GdiplusShutdown (also one from a DLL's detach at exit)
//   unload <hr>                 what the DLL's DllCanUnloadNow answers after a factory step
//   loaded yes|no               whether Frostvane.dll is still mapped after "free"
//   called <n>                  hooked functions called after "call", n the DrawTextW height
//   loader-lock <function>      Frostvane.dll called a function that loads a library or
//                               reads or writes the registry while the loader lock was held
//                               (its loading, its DllMain, its static initialisers)
//
// Arguments, one step each: "create", "escape-create" (Escape held on this thread while
// creating), "race=<n>" (n threads released at once, each creating one object; reported as
// one creation whose result is the first failure or S_OK), "border=<text>" (sets
// PaddedBorderWidth before the next creation), "factory-create" (the class factory from
// CoGetClassObject, kept, creates one object and releases it; reported as a creation),
// "factory-release" and "factory-unlock" (that factory's Release or LockServer(FALSE), a
// client's miscount when one too many), "free" (CoFreeUnusedLibraries), "call" (calls
// functions that Frostvane hooks: a window created and destroyed, a text drawn and a fill),
// "watch-loader" (from here on, to the end of the process, reports "loader-lock" lines),
// "hold-engine-mutex" (another process takes the hook engine's process-wide mutex and keeps it
// until this one has ended; says "held") and "abandon-engine-mutex" (a thread of this process
// takes it and ends without giving it back; says "held").
#include "host/com_objects.h"
#include "hook_engine.h"
#include "host_test_support.h"

#include <winternl.h>

#include <cstdint>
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

using GdiplusShutdownFn = void(WINAPI*)(ULONG_PTR);
GdiplusShutdownFn RealGdiplusShutdown = nullptr;

// Written straight to the handle: this may run inside a DLL's detach at process end.
void WINAPI ReportGdiplusShutdown(ULONG_PTR token) {
    static const char line[] = "gdiplus-shutdown\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof(line) - 1, &written, nullptr);
    RealGdiplusShutdown(token);
}

void PrintUnloadAnswer() {
    HMODULE dll = GetModuleHandleW(L"Frostvane.dll");
    const auto canUnloadNow =
        dll ? reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                  reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")))
            : nullptr;
    if (canUnloadNow) {
        printf("unload 0x%08lX\n", static_cast<unsigned long>(canUnloadNow()));
    } else {
        printf("unload (not loaded)\n");
    }
    fflush(stdout);
}

// Functions that Frostvane hooks, each called once; the height DrawTextW measured.
int CallHookedFunctions() {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 40, 20, nullptr, nullptr,
                                  nullptr, nullptr);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    RECT box = {0, 0, 0, 0};
    const int height = DrawTextW(memory, L"Frostvane", -1, &box, DT_CALCRECT);
    const RECT fill = {0, 0, 4, 4};
    FillRect(memory, &fill, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    PatBlt(memory, 0, 0, 2, 2, PATCOPY);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (window) {
        DestroyWindow(window);
    }
    return height;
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

// The calling thread holds the loader lock: the critical section the PEB names (at 0x110 of a
// 64-bit PEB), which is held while DLLs load and unload and their entry points run.
bool HoldsLoaderLock() {
    static const BYTE* const peb = [] {
        PROCESS_BASIC_INFORMATION basic{};
        NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic,
                                  sizeof(basic), nullptr);
        return reinterpret_cast<const BYTE*>(basic.PebBaseAddress);
    }();
    if (!peb) {
        return false;
    }
    const auto* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0x110);
    return lock && reinterpret_cast<uintptr_t>(lock->OwningThread) ==
                       static_cast<uintptr_t>(GetCurrentThreadId());
}

bool FromFrostvane(void* returnAddress) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(returnAddress), &module) &&
           module == GetModuleHandleW(L"Frostvane.dll");
}

// Written straight to the handle: this may run inside a DLL's detach at process end.
void ReportLoaderLockCall(const char* name) {
    char line[96];
    const int length = snprintf(line, sizeof(line), "loader-lock %s\n", name);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

// A detour that reports a call Frostvane.dll makes under the loader lock, then makes it.
template <const char* Name, typename Result, typename... Arguments>
struct LoaderLockWatch {
    static inline Result(WINAPI* original)(Arguments...) = nullptr;
    static Result WINAPI Detour(Arguments... arguments) {
        void* caller = __builtin_return_address(0);
        if (HoldsLoaderLock() && FromFrostvane(caller)) {
            ReportLoaderLockCall(Name);
        }
        return original(arguments...);
    }
};

template <const char* Name, typename Result, typename... Arguments>
bool Watch(Result(WINAPI* target)(Arguments...)) {
    using W = LoaderLockWatch<Name, Result, Arguments...>;
    return MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(&W::Detour),
                         reinterpret_cast<void**>(&W::original)) == MH_OK &&
           MH_EnableHook(reinterpret_cast<void*>(target)) == MH_OK;
}

constexpr char LoadLibraryWName[] = "LoadLibraryW";
constexpr char LoadLibraryExWName[] = "LoadLibraryExW";
constexpr char LoadLibraryAName[] = "LoadLibraryA";
constexpr char LoadLibraryExAName[] = "LoadLibraryExA";
constexpr char RegOpenKeyExWName[] = "RegOpenKeyExW";
constexpr char RegCreateKeyExWName[] = "RegCreateKeyExW";
constexpr char RegSetValueExWName[] = "RegSetValueExW";
constexpr char RegDeleteValueWName[] = "RegDeleteValueW";
constexpr char RegDeleteKeyValueWName[] = "RegDeleteKeyValueW";
constexpr char RegGetValueWName[] = "RegGetValueW";
constexpr char RegQueryValueExWName[] = "RegQueryValueExW";
constexpr char RegEnumValueWName[] = "RegEnumValueW";
constexpr char RegCloseKeyName[] = "RegCloseKey";

// The loading functions of kernel32 and the registry functions of advapi32 (as each module
// reaches them through its imports), watched from now to the end of the process.
bool WatchLoaderLockCalls() {
    return Watch<LoadLibraryWName>(&LoadLibraryW) && Watch<LoadLibraryExWName>(&LoadLibraryExW) &&
           Watch<LoadLibraryAName>(&LoadLibraryA) && Watch<LoadLibraryExAName>(&LoadLibraryExA) &&
           Watch<RegOpenKeyExWName>(&RegOpenKeyExW) &&
           Watch<RegCreateKeyExWName>(&RegCreateKeyExW) &&
           Watch<RegSetValueExWName>(&RegSetValueExW) &&
           Watch<RegDeleteValueWName>(&RegDeleteValueW) &&
           Watch<RegDeleteKeyValueWName>(&RegDeleteKeyValueW) &&
           Watch<RegGetValueWName>(&RegGetValueW) &&
           Watch<RegQueryValueExWName>(&RegQueryValueExW) &&
           Watch<RegEnumValueWName>(&RegEnumValueW) && Watch<RegCloseKeyName>(&RegCloseKey);
}

// The engine's mutex of process `pid`, named as every copy of the engine in it names it.
HANDLE OpenEngineMutex(DWORD pid) {
    const std::wstring name = L"minhook_multihook_" + std::to_wstring(pid);
    return OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
}

// A thread of this process takes the engine's mutex and ends without giving it back.
bool AbandonEngineMutex() {
    static HANDLE mutex = nullptr;
    mutex = OpenEngineMutex(GetCurrentProcessId());
    HANDLE thread = CreateThread(
        nullptr, 0, [](void*) -> DWORD { return WaitForSingleObject(mutex, 10000); }, nullptr, 0,
        nullptr);
    DWORD waited = WAIT_FAILED;
    const bool ended = thread && WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
                       GetExitCodeThread(thread, &waited);
    if (thread) {
        CloseHandle(thread);
    }
    return mutex && ended && waited == WAIT_OBJECT_0;
}

// Another process (a copy of this program, "hold-mutex-of=<pid>") takes this process's
// engine mutex, which a named mutex lets any process of the session do, and keeps it until
// this process has ended.
bool HoldEngineMutexElsewhere() {
    const std::wstring eventName = L"frostvane-test-held-" + std::to_wstring(GetCurrentProcessId());
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line =
        L"\"" + std::wstring(self) + L"\" hold-mutex-of=" + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!held || !CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process)) {
        return false;
    }
    const bool taken = WaitForSingleObject(held, 10000) == WAIT_OBJECT_0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return taken;
}

// The other side of HoldEngineMutexElsewhere: holds the mutex of process `pid` until that
// process ends (at most a minute).
int HoldMutexOf(DWORD pid) {
    HANDLE mutex = OpenEngineMutex(pid);
    HANDLE owner = OpenProcess(SYNCHRONIZE, FALSE, pid);
    const std::wstring eventName = L"frostvane-test-held-" + std::to_wstring(pid);
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    if (!mutex || !owner || !held || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) {
        return 2;
    }
    SetEvent(held);
    WaitForSingleObject(owner, 60000);
    ReleaseMutex(mutex);
    return 0;
}

void SetEscape(bool down) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_ESCAPE] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && wcsncmp(argv[1], L"hold-mutex-of=", 14) == 0) {
        return HoldMutexOf(static_cast<DWORD>(_wtoi(argv[1] + 14)));
    }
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
    void* gdiplusShutdown = reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"gdiplus.dll"), "GdiplusShutdown"));
    if (!gdiplusShutdown ||
        MH_CreateHook(gdiplusShutdown, reinterpret_cast<void*>(&ReportGdiplusShutdown),
                      reinterpret_cast<void**>(&RealGdiplusShutdown)) != MH_OK ||
        MH_EnableHook(gdiplusShutdown) != MH_OK) {
        printf("error engine gdiplus shutdown\n");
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
    IClassFactory* factory = nullptr;
    for (int a = 1; a < argc; ++a) {
        const std::wstring step = argv[a];
        if (step == L"factory-release" || step == L"factory-unlock") {
            if (!factory) {
                printf("error no factory\n");
                return 2;
            }
            if (step == L"factory-release") {
                factory->Release();
            } else {
                factory->LockServer(FALSE);
            }
            PrintUnloadAnswer();
            continue;
        }
        if (step == L"free") {
            CoFreeUnusedLibraries();
            printf("loaded %s\n", GetModuleHandleW(L"Frostvane.dll") ? "yes" : "no");
            fflush(stdout);
            continue;
        }
        if (step == L"watch-loader") {
            if (!WatchLoaderLockCalls()) {
                printf("error engine loader watch\n");
                return 2;
            }
            continue;
        }
        if (step == L"hold-engine-mutex" || step == L"abandon-engine-mutex") {
            if (!(step == L"hold-engine-mutex" ? HoldEngineMutexElsewhere()
                                               : AbandonEngineMutex())) {
                printf("error engine mutex\n");
                return 2;
            }
            printf("held\n");
            fflush(stdout);
            continue;
        }
        if (step == L"call") {
            printf("called %d\n", CallHookedFunctions());
            fflush(stdout);
            continue;
        }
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
        const bool throughFactory = step == L"factory-create";
        if (!escape && !race && !throughFactory && step != L"create") {
            printf("error step\n");
            return 2;
        }
        SetEscape(escape);
        if (escape && (GetKeyState(VK_ESCAPE) & 0x8000) == 0) {
            printf("error escape not held\n");
            return 2;
        }
        IObjectWithSite* object = nullptr;
        HRESULT hr = S_OK;
        if (race) {
            hr = Race(_wtoi(step.c_str() + 5));
        } else if (throughFactory) {
            hr = CoGetClassObject(FrostvaneClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
            if (SUCCEEDED(hr)) {
                hr = factory->CreateInstance(nullptr, IID_IObjectWithSite,
                                             reinterpret_cast<void**>(&object));
            }
            if (object) {
                object->Release();
                object = nullptr;
            }
        } else {
            hr = CoCreateInstance(FrostvaneClsid, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IObjectWithSite, reinterpret_cast<void**>(&object));
        }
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
