// The class factory and the two exports through which COM reaches it.
#include "host/com_objects.h"

#include "host/module_state.h"
#include "host/startup.h"

#include <shlwapi.h>

#include <new>

namespace Frostvane {

constinit ClassFactory TheClassFactory;

namespace {

// The address behind a REFCLSID or REFIID. A caller written in C passes a pointer, which may
// be null; read back through a volatile, the address is one the compiler cannot assume, as
// it may for any reference, to be non-null, so the caller's check survives optimisation.
template <typename T>
const T* AddressOf(const T& reference) noexcept {
    const T* volatile address = &reference;
    return address;
}

}  // namespace

HRESULT Server::GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!AddressOf(clsid) || !AddressOf(iid)) {
        return E_INVALIDARG;
    }
    if (!IsEqualCLSID(clsid, FrostvaneClsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return TheClassFactory.QueryInterface(iid, out);
}

HRESULT Server::CanUnloadNow() noexcept {
    // After start-up the module is pinned: the count, which a client may drive to zero with
    // one Release too many, no longer decides.
    if (StartupDone) {
        return S_FALSE;
    }
    return DllLockCount() > 0 ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void** out) noexcept {
    static const QITAB interfaces[] = {
        QITABENT(ClassFactory, IClassFactory),
        {},
    };
    return QISearch(this, interfaces, iid, out);
}

// Two counts up and one down per AddRef/Release pair: once COM has had the factory, the DLL
// with its hooks stays loaded for the rest of the process.
ULONG STDMETHODCALLTYPE ClassFactory::AddRef() noexcept {
    DllAddRef();
    return static_cast<ULONG>(DllAddRef());
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() noexcept {
    const LONG count = InterlockedDecrement(&refCount);
    DllRelease();
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID iid,
                                                       void** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!AddressOf(iid)) {
        return E_INVALIDARG;
    }
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    CObjectWithSite* created = new (std::nothrow) CObjectWithSite;
    if (!created) {
        return E_OUTOFMEMORY;
    }
    if ((GetKeyState(VK_ESCAPE) & 0x8000) == 0 && HostIsExplorer) {
        RunStartup();
    }
    // Held across QueryInterface: a refused interface frees the object with the last reference.
    const Microsoft::WRL::ComPtr<CObjectWithSite> object(created);
    return object->QueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) noexcept {
    if (lock) {
        DllAddRef();
    } else {
        DllRelease();
    }
    return S_OK;
}

}  // namespace Frostvane

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return Frostvane::Server::GetClassObject(clsid, iid, out);
}

STDAPI DllCanUnloadNow() {
    return Frostvane::Server::CanUnloadNow();
}
