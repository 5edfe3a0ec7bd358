// The browser helper object that Explorer creates for every folder window.
#include "host/com_objects.h"
#include "host/module_state.h"

#include <shlwapi.h>

#include <new>

namespace Frostvane {

HRESULT STDMETHODCALLTYPE CObjectWithSite::QueryInterface(REFIID iid, void** out) noexcept {
    static const QITAB interfaces[] = {
        QITABENT(CObjectWithSite, IObjectWithSite),
        {},
    };
    return QISearch(this, interfaces, iid, out);
}

ULONG STDMETHODCALLTYPE CObjectWithSite::AddRef() noexcept {
    DllAddRef();
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE CObjectWithSite::Release() noexcept {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        delete this;
    }
    DllRelease();
    return static_cast<ULONG>(count);
}

CObjectWithSite::~CObjectWithSite() {
    Disconnect();
}

void CObjectWithSite::Disconnect() noexcept {
    browser.Reset();
    if (connectionPoint) {
        connectionPoint->Unadvise(adviseCookie);
        connectionPoint.Reset();
    }
}

HRESULT STDMETHODCALLTYPE CObjectWithSite::SetSite(IUnknown* site) noexcept {
    Disconnect();
    if (!site) {
        return S_OK;
    }
    if (FAILED(site->QueryInterface(IID_IWebBrowser2,
                                    reinterpret_cast<void**>(browser.ReleaseAndGetAddressOf())))) {
        browser.Reset();
        return E_FAIL;
    }
    // A site that breaks COM's rules may answer S_OK without an interface.
    if (!browser) {
        return E_NOINTERFACE;
    }
    Microsoft::WRL::ComPtr<IConnectionPointContainer> container;
    if (FAILED(browser->QueryInterface(IID_IConnectionPointContainer,
                                       reinterpret_cast<void**>(container.GetAddressOf())))) {
        // Whatever a failing call wrote is not a reference of ours.
        container.Detach();
        return E_FAIL;
    }
    if (!container) {
        return E_NOINTERFACE;
    }
    if (FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2,
                                              connectionPoint.GetAddressOf()))) {
        // A failing FindConnectionPoint may still have written the pointer: not ours.
        connectionPoint.Detach();
        return E_FAIL;
    }
    if (!connectionPoint) {
        return E_FAIL;
    }
    // Our own reference across Advise: the connection point may AddRef and Release the sink
    // before it keeps it, and a sink it refuses must not be leaked.
    const Microsoft::WRL::ComPtr<CIDispatch> sink(new (std::nothrow) CIDispatch);
    if (!sink) {
        return S_OK;
    }
    sink->browser = browser.Get();
    DWORD cookie = 0;
    if (SUCCEEDED(connectionPoint->Advise(sink.Get(), &cookie))) {
        adviseCookie = cookie;
    } else {
        // Nothing is advised, so there is nothing to Unadvise later under a stale cookie.
        connectionPoint.Reset();
        adviseCookie = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CObjectWithSite::GetSite(REFIID /*iid*/, void** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace Frostvane
