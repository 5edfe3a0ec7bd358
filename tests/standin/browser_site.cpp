/*
 * Plays the browser object of a folder window for code that talks to it through COM. A client can
 * ask it for its frame and URL, go through QueryService to the shell browser and on to the active
 * shell view, or subscribe to its events through the connection point. The shell browser, shell
 * view and connection point are parts of the site and read its fields. Advise fills the sink list,
 * FireDocumentComplete calls the sinks on it, and Unadvise or the destructor gives their
 * references back.
 */
#include "browser_site.h"

#include <exdispid.h>
#include <olectl.h>

BrowserSite::BrowserSite(HWND frame, std::wstring location)
    : frame_(frame), location_(std::move(location)) {}

// Sinks that never unadvised still have a reference held here, which has to be returned.
BrowserSite::~BrowserSite() {
    for (Sink& sink : sinks_) {
        sink.dispatch->Release();
    }
}

IFACEMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // Each base interface has its own pointer within the object, so the cast matters. IUnknown is
    // answered with the same pointer every time, which COM needs for comparing identities.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser ||
        iid == IID_IWebBrowserApp || iid == IID_IWebBrowser2) {
        *out = static_cast<IWebBrowser2*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IServiceProvider) {
        *out = static_cast<IServiceProvider*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Reached just on success; a refused interface leaves null in `out` and takes no reference.
    AddRef();
    return S_OK;
}

IFACEMETHODIMP_(ULONG) BrowserSite::AddRef() {
    return ULONG(InterlockedIncrement(&refCount_));
}

IFACEMETHODIMP_(ULONG) BrowserSite::Release() {
    // The count is kept in a local because refCount_ no longer exists once the object has deleted
    // itself.
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) {
        delete this;
    }
    return ULONG(count);
}

IFACEMETHODIMP BrowserSite::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid != DIID_DWebBrowserEvents2) {
        return CONNECT_E_NOCONNECTION;
    }
    *out = &events_;
    // The caller gets a pointer to events_ but the reference is taken on the site, so this
    // balances when releasing the part counts against the site.
    AddRef();
    return S_OK;
}

IFACEMETHODIMP BrowserSite::QueryService(REFGUID service, REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    // `service` and `iid` are separate questions: the service must be the shell browser, and its
    // own QueryInterface then decides on the interface. Asking it for IShellView fails with
    // E_NOINTERFACE.
    if (service != IID_IShellBrowser) {
        return E_NOINTERFACE;
    }
    return shellBrowser_.QueryInterface(iid, out);
}

IFACEMETHODIMP BrowserSite::ShellBrowser::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IOleWindow && iid != IID_IShellBrowser) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IShellBrowser*>(this);
    AddRef();
    return S_OK;
}

IFACEMETHODIMP BrowserSite::ShellBrowser::GetWindow(HWND* window) {
    if (!window) {
        return E_POINTER;
    }
    *window = site_.frame_;
    return S_OK;
}

IFACEMETHODIMP BrowserSite::ShellBrowser::QueryActiveShellView(IShellView** view) {
    if (!view) {
        return E_POINTER;
    }
    *view = nullptr;
    // Without a view window the site acts as a browser that has no view yet; the caller gets a
    // failure and a null view.
    if (!site_.shellViewWindow_) {
        return E_FAIL;
    }
    *view = &site_.shellView_;
    AddRef();
    return S_OK;
}

IFACEMETHODIMP BrowserSite::ShellView::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IOleWindow && iid != IID_IShellView) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IShellView*>(this);
    AddRef();
    return S_OK;
}

IFACEMETHODIMP BrowserSite::ShellView::GetWindow(HWND* window) {
    if (!window) {
        return E_POINTER;
    }
    *window = site_.shellViewWindow_;
    // The null handle is stored as well, so a caller sees the missing window in both the result
    // and the value.
    return *window ? S_OK : E_FAIL;
}

IFACEMETHODIMP BrowserSite::get_HWND(SHANDLE_PTR* window) {
    if (!window) {
        return E_POINTER;
    }
    *window = SHANDLE_PTR(frame_);
    return S_OK;
}

IFACEMETHODIMP BrowserSite::get_LocationURL(BSTR* url) {
    if (!url) {
        return E_POINTER;
    }
    *url = SysAllocString(location_.c_str());
    // The caller owns the string and frees it. An empty location still gives a valid empty BSTR,
    // so null means that memory ran out.
    return *url ? S_OK : E_OUTOFMEMORY;
}

// Tells each subscribed sink that the location has loaded, on the calling thread and one after
// another.
void BrowserSite::FireDocumentComplete() {
    // DISPPARAMS list the arguments last first: rgvarg[0] is URL (a reference to a VARIANT
    // holding a BSTR), rgvarg[1] is pDisp.
    VARIANT url;
    VariantInit(&url);
    url.vt = VT_BSTR;
    url.bstrVal = SysAllocString(location_.c_str());
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &url;
    VariantInit(&args[1]);
    args[1].vt = VT_DISPATCH;
    // No reference is added for this pointer; it is lent for the length of the calls. That is why
    // `args` is not cleared at the end: clearing this entry would release a reference nobody took.
    args[1].pdispVal = static_cast<IWebBrowser2*>(this);
    DISPPARAMS params{args, nullptr, 2, 0};

    // A sink may unadvise while it is called: work on a copy, each entry held.
    std::vector<Sink> sinks = sinks_;
    // All are held before the first call, because one sink may unadvise another. If A removes B, B
    // stays alive through this reference and still gets this event.
    for (Sink& sink : sinks) {
        sink.dispatch->AddRef();
    }
    for (Sink& sink : sinks) {
        // The result is ignored, so a sink that fails does not keep the event from the next one.
        sink.dispatch->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        sink.dispatch->Release();
    }
    // Frees the string once, after the last sink, since they all read it through the reference in
    // args[0].
    VariantClear(&url);
}

IFACEMETHODIMP BrowserSite::EventsConnectionPoint::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
        return E_NOINTERFACE;
    }
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

IFACEMETHODIMP BrowserSite::EventsConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) {
        return E_POINTER;
    }
    *iid = DIID_DWebBrowserEvents2;
    return S_OK;
}

IFACEMETHODIMP BrowserSite::EventsConnectionPoint::GetConnectionPointContainer(
    IConnectionPointContainer** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = &site_;
    site_.AddRef();
    return S_OK;
}

IFACEMETHODIMP BrowserSite::EventsConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    // Counted before the arguments are checked, so refused calls are included.
    InterlockedIncrement(&site_.adviseCalls_);
    if (!sink || !cookie) {
        return E_POINTER;
    }
    *cookie = 0;
    // As the shell does: the events interface first, then plain IDispatch.
    IDispatch* dispatch = nullptr;
    // The second query is made just when the first fails. The reference the successful one returns
    // is the one kept in the list.
    if (FAILED(
            sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // An exception must not leave a COM method, so running out of memory becomes a result and the
    // new reference is returned. The cookie number advances only after the entry is stored.
    try {
        site_.sinks_.push_back({site_.nextCookie_, dispatch});
    } catch (...) {
        dispatch->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = site_.nextCookie_++;
    return S_OK;
}

IFACEMETHODIMP BrowserSite::EventsConnectionPoint::Unadvise(DWORD cookie) {
    InterlockedIncrement(&site_.unadviseCalls_);
    for (auto it = site_.sinks_.begin(); it != site_.sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            // The entry is erased before the release, because releasing may destroy the sink and
            // run its code, which could call back here and change the list under the iterator.
            IDispatch* dispatch = it->dispatch;
            site_.sinks_.erase(it);
            dispatch->Release();
            return S_OK;
        }
    }
    // Reached for a cookie that was never given out or has been removed already.
    return CONNECT_E_NOCONNECTION;
}
