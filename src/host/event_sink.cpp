// The DWebBrowserEvents2 sink: tells the entry of its browser's tab where the tab is.
#include "host/com_objects.h"
#include "host/module_state.h"
#include "tracking/thread_registry.h"

#include <shlwapi.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <wrl/client.h>

#include <cwchar>
#include <string_view>

namespace Frostvane {

namespace {

// The URL argument of a DocumentComplete: rgvarg[0], a VARIANT reference holding a BSTR.
// False when the arguments have any other shape.
bool DocumentUrl(const DISPPARAMS& params, const wchar_t** text, size_t* length) noexcept {
    if (params.cArgs == 0 || !params.rgvarg) {
        return false;
    }
    const VARIANT& argument = params.rgvarg[0];
    if (argument.vt != (VT_BYREF | VT_VARIANT) || !argument.pvarVal) {
        return false;
    }
    const VARIANT& url = *argument.pvarVal;
    if (url.vt != VT_BSTR) {
        return false;
    }
    if (!url.bstrVal) {
        *text = L"";
        *length = 0;
        return true;
    }
    *text = url.bstrVal;
    *length = wcsnlen(url.bstrVal, SysStringLen(url.bstrVal));
    return true;
}

// The tab that `browser` shows its folder in: the parent of its active shell view's window,
// or null when the browser does not say.
HWND BrowserTab(IUnknown* browser) noexcept {
    using Microsoft::WRL::ComPtr;
    ComPtr<IServiceProvider> services;
    if (!browser || FAILED(browser->QueryInterface(IID_PPV_ARGS(&services))) || !services) {
        return nullptr;
    }
    ComPtr<IShellBrowser> shellBrowser;
    if (FAILED(services->QueryService(SID_SShellBrowser, IID_PPV_ARGS(&shellBrowser))) ||
        !shellBrowser) {
        return nullptr;
    }
    ComPtr<IShellView> view;
    if (FAILED(shellBrowser->QueryActiveShellView(&view)) || !view) {
        return nullptr;
    }
    HWND window = nullptr;
    if (FAILED(view->GetWindow(&window))) {
        window = nullptr;
    }
    return window ? GetParent(window) : nullptr;
}

// The entry the location is for: the browser's tab, or the thread's newest entry when the
// browser does not name a tab the thread knows (the only one when a window has one tab).
FolderView* LocatedView(FolderWindowRecord& record, IUnknown* browser) noexcept {
    if (record.views.empty()) {
        return nullptr;
    }
    if (FolderView* view = record.TabView(BrowserTab(browser))) {
        return view;
    }
    return &record.views.back();
}

}  // namespace

HRESULT STDMETHODCALLTYPE CIDispatch::QueryInterface(REFIID iid, void** out) noexcept {
    // The events interface is a dispinterface: IDispatch answers for it.
    static const QITAB interfaces[] = {
        QITABENTMULTI2(CIDispatch, DIID_DWebBrowserEvents2, IDispatch),
        QITABENT(CIDispatch, IDispatch),
        {},
    };
    return QISearch(this, interfaces, iid, out);
}

ULONG STDMETHODCALLTYPE CIDispatch::AddRef() noexcept {
    DllAddRef();
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE CIDispatch::Release() noexcept {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        delete this;
    }
    DllRelease();
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CIDispatch::GetTypeInfoCount(UINT* /*count*/) noexcept {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CIDispatch::GetTypeInfo(UINT /*index*/, LCID /*lcid*/,
                                                  ITypeInfo** /*info*/) noexcept {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CIDispatch::GetIDsOfNames(REFIID /*iid*/, LPOLESTR* /*names*/,
                                                    UINT /*count*/, LCID /*lcid*/,
                                                    DISPID* /*ids*/) noexcept {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CIDispatch::Invoke(DISPID member, REFIID /*iid*/, LCID /*lcid*/,
                                             WORD /*flags*/, DISPPARAMS* params,
                                             VARIANT* /*result*/, EXCEPINFO* /*exception*/,
                                             UINT* /*argumentError*/) noexcept {
    if (!params) {
        return E_INVALIDARG;
    }
    if (member != DISPID_DOCUMENTCOMPLETE) {
        return S_OK;
    }
    const wchar_t* text = nullptr;
    size_t length = 0;
    if (!DocumentUrl(*params, &text, &length)) {
        return S_OK;
    }
    // Compared with the tab's own location, not with this sink's last event: a tab that
    // navigates to where it already is gets a new view whose entry starts without one.
    FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    FolderView* view = record ? LocatedView(*record, browser) : nullptr;
    if (!view || view->Location() == std::wstring_view(text, length)) {
        return S_OK;
    }
    try {
        view->SetLocation(text, length);
    } catch (...) {
        // Out of memory: the event is dropped; the tab's next DocumentComplete tries again.
        view->SetLocation(L"");
    }
    return S_OK;
}

}  // namespace Frostvane
