// The COM side of the DLL: the class factory, the browser helper object and its event sink.
#pragma once

#include <windows.h>

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>
#include <wrl/client.h>  // ComPtr: a COM reference released by its destructor

#include "platform/frostvane_names.h"  // FrostvaneClsid

namespace Frostvane {

// The interfaces are the SDK's own identifiers (libuuid), and the DocumentComplete event's
// dispatch id is exdispid.h's DISPID_DOCUMENTCOMPLETE.

// The exports keep the declarations of the system headers (DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer, DllUnregisterServer); each only forwards to its
// noexcept body here, so no exception can leave the DLL through them.
namespace Server {
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;
HRESULT CanUnloadNow() noexcept;
HRESULT Register() noexcept;
HRESULT Unregister() noexcept;
}  // namespace Server

class ClassFactory final : public IClassFactory {
public:
    constexpr ClassFactory() noexcept = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                             void** out) noexcept override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override;

    volatile LONG refCount = 0;  // only ever lowered; the factory is never freed
};

// The one class factory of the process.
extern ClassFactory TheClassFactory;

// The browser helper object: connects an event sink to its site's browser.
class CObjectWithSite : public IObjectWithSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** out) noexcept override;
    virtual ~CObjectWithSite();

    volatile LONG refCount = 0;
    Microsoft::WRL::ComPtr<IWebBrowser2> browser;
    Microsoft::WRL::ComPtr<IConnectionPoint> connectionPoint;
    DWORD adviseCookie = 0;

private:
    void Disconnect() noexcept;
};

// The DWebBrowserEvents2 sink: copies each DocumentComplete URL into the entry of its
// browser's tab in the calling thread's record. It lives while a connection point holds it.
class CIDispatch final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid,
                                          ITypeInfo** info) noexcept override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) noexcept override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) noexcept override;

    volatile LONG refCount = 0;
    IUnknown* browser = nullptr;  // not owned: the browser that calls the sink outlives its calls
};

}  // namespace Frostvane
