// The DWebBrowserEvents2 sink: tells the folder window's record where the window is.
#include "host/com_objects.h"
#include "host/module_state.h"
#include "tracking/thread_registry.h"

#include <shlwapi.h>

#include <cwchar>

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
    InterlockedIncrement(&ModuleLockCount);
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE CIDispatch::Release() noexcept {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        delete this;
    }
    InterlockedDecrement(&ModuleLockCount);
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
    if (lastUrl.size() == length && wmemcmp(lastUrl.data(), text, length) == 0) {
        return S_OK;
    }
    try {
        lastUrl.assign(text, length);
        if (FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId())) {
            record->location.assign(text, length);
        }
    } catch (...) {
        // Out of memory: the event is dropped; the next different URL tries again.
        lastUrl.clear();
    }
    return S_OK;
}

}  // namespace Frostvane
