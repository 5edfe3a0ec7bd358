// The class factory, the two exports through which COM reaches it, and the start-up
// sequence that each creation runs.
#include "hook/hook_table.h"
#include "hook_engine.h"
#include "host/com_objects.h"
#include "host/module_state.h"
#include "settings/settings.h"

#include <objidl.h>
// objidl.h first: GDI+ needs IStream.
#include <gdiplus.h>

#include <new>

constinit ClassFactory TheClassFactory;

namespace {

// Serialises the once-per-process steps between two first creations on two threads.
SRWLOCK StartupLock = SRWLOCK_INIT;
// The thread running those steps: a creation that re-enters on it from inside a message
// box's modal loop must not wait for itself.
std::atomic<DWORD> StartupThread{0};

constexpr wchar_t CurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Starts GDI+ if needed and runs the once-per-process steps; false when the hook engine
// could not be initialised.
bool StartOncePerProcess() noexcept {
    if (GdiplusToken == 0) {
        Gdiplus::GdiplusStartupInput input;
        input.GdiplusVersion = 1;
        input.DebugEventCallback = nullptr;
        input.SuppressBackgroundThread = FALSE;
        input.SuppressExternalCodecs = FALSE;
        ULONG_PTR token = 0;
        if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
            GdiplusToken = token;
        }
    }
    if (StartupDone) {
        return true;
    }
    StartupDone = true;
    ReadBuildNumber();
    if (MH_Initialize() != MH_OK) {
        // Nothing is installed in this process and nothing retries; the creating thread,
        // Explorer's own, goes on.
        MessageBoxW(nullptr,
                    L"Failed to initialize disassembly!\nSuspected duplicate load extension",
                    L"Frostvane Error", MB_ICONERROR);
        return false;
    }
    InstallHooks();
    MH_EnableHook(MH_ALL_HOOKS);
    return true;
}

}  // namespace

void ReadBuildNumber() noexcept {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    // 260 bytes of value and a terminator of our own, for data stored without one.
    wchar_t text[130 + 1] = {};
    DWORD size = 260;
    const LONG status = RegQueryValueExW(key, L"CurrentBuildNumber", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return;
    }
    const int build = ParseDecimalInt(text);
    if (build != 0) {
        BuildNumber = build;
    }
}

void RunStartup() noexcept {
    const DWORD self = GetCurrentThreadId();
    bool engineReady = true;
    if (StartupThread.load() != self) {
        AcquireSRWLockExclusive(&StartupLock);
        StartupThread = self;
        engineReady = StartOncePerProcess();
        StartupThread = 0;
        ReleaseSRWLockExclusive(&StartupLock);
    }
    if (engineReady) {
        LoadSettings();
    }
}

HRESULT Server::GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, FrostvaneClsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (IsEqualIID(iid, IidUnknown) || IsEqualIID(iid, IidClassFactory)) {
        *out = static_cast<IClassFactory*>(&TheClassFactory);
        TheClassFactory.AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT Server::CanUnloadNow() noexcept {
    return ModuleLockCount > 0 ? S_FALSE : S_OK;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return Server::GetClassObject(clsid, iid, out);
}

STDAPI DllCanUnloadNow() {
    return Server::CanUnloadNow();
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IidUnknown) || IsEqualIID(iid, IidClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Two counts up and one down per AddRef/Release pair: once COM has had the factory, the DLL
// with its hooks stays loaded for the rest of the process.
ULONG STDMETHODCALLTYPE ClassFactory::AddRef() noexcept {
    InterlockedIncrement(&ModuleLockCount);
    return static_cast<ULONG>(InterlockedIncrement(&ModuleLockCount));
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() noexcept {
    const LONG count = InterlockedDecrement(&refCount);
    InterlockedDecrement(&ModuleLockCount);
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID iid,
                                                       void** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    CObjectWithSite* object = new (std::nothrow) CObjectWithSite;
    if (!object) {
        return E_OUTOFMEMORY;
    }
    if ((GetKeyState(VK_ESCAPE) & 0x8000) == 0 && HostIsExplorer) {
        RunStartup();
    }
    object->AddRef();
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) noexcept {
    if (lock) {
        InterlockedIncrement(&ModuleLockCount);
    } else {
        InterlockedDecrement(&ModuleLockCount);
    }
    return S_OK;
}
