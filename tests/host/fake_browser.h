// A small stand-in for Explorer's browser: the one interface of it that the helper object
// uses is IUnknown, so it answers IWebBrowser2 with its IUnknown; it carries a connection
// point container with the DWebBrowserEvents2 connection point, and records every Advise
// and Unadvise.
#pragma once

#include "host/com_objects.h"

#include <oleauto.h>

#include <string>
#include <vector>

namespace host_test {

// The defaults describe a browser that follows COM's rules, and each flag changes one answer on
// the way from QueryInterface to Advise. The null flags are tested before the has and is flags, so
// they win when both are set.
struct FakeBrowserOptions {
    bool isBrowser = true;        // answers IWebBrowser2
    bool hasContainer = true;     // answers IConnectionPointContainer
    bool hasEventsPoint = true;   // FindConnectionPoint finds DWebBrowserEvents2
    bool refuseAdvise = false;    // Advise fails
    // Exercises a sink whose count is still zero when it is passed in: one that deletes itself at
    // zero would not survive the pair.
    bool bounceOnAdvise = false;  // Advise AddRefs and Releases the sink before keeping it
    // Breaking COM's rules: S_OK with a null interface pointer.
    bool nullBrowser = false;      // for IWebBrowser2
    bool nullContainer = false;    // for IConnectionPointContainer
    bool nullEventsPoint = false;  // from FindConnectionPoint
};

class FakeConnectionPoint final : public IConnectionPoint {
public:
    // Keeps a reference, not a copy, so the options must outlive this object and a flag changed
    // later takes effect on the next call.
    explicit FakeConnectionPoint(const FakeBrowserOptions& options) : options_(options) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
            *out = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero destroys nothing: the count is only a record for tests to compare, and the
    // owner decides the lifetime. The plain decrement is not atomic.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        *iid = DIID_DWebBrowserEvents2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override {
        return E_NOTIMPL;
    }
    // A refusal leaves both the sink and the records untouched. On success the connection keeps
    // the reference that QueryInterface returned, and Unadvise gives it back.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (options_.refuseAdvise) {
            *cookie = 0;
            return CONNECT_E_CANNOTCONNECT;
        }
        if (options_.bounceOnAdvise) {
            sink->AddRef();
            sink->Release();
        }
        IDispatch* events = nullptr;
        if (FAILED(
                sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&events)))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        *cookie = nextCookie++;
        // Cookies count up from 7001, so the second successful Advise gets 7002 and a cookie is
        // not reused after Unadvise.
        sinks.push_back({*cookie, events});
        advised.push_back(*cookie);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        // Recorded before the lookup, so an unknown or repeated cookie also shows up here although
        // the call fails.
        unadvised.push_back(cookie);
        for (auto it = sinks.begin(); it != sinks.end(); ++it) {
            if (it->cookie == cookie) {
                // The pointer is copied out because erase invalidates the iterator. Releasing last
                // means that a sink running code in its Release finds its connection already gone.
                IDispatch* events = it->events;
                sinks.erase(it);
                events->Release();
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // Fires an event at every advised sink; the last sink's result.
    HRESULT Fire(DISPID member, DISPPARAMS* params) {
        HRESULT result = S_OK;
        // Iterates over a copy, because a sink may call Advise or Unadvise from inside Invoke and
        // that would invalidate iterators into the live list. With no sinks the result stays S_OK.
        for (const auto& advisedSink : std::vector<Connection>(sinks)) {
            result = advisedSink.events->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT,
                                                DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
        }
        return result;
    }

    // DocumentComplete(pDisp, URL) as a browser fires it: arguments last first, the URL a
    // VARIANT reference holding a BSTR.
    HRESULT FireDocumentComplete(const wchar_t* url) {
        VARIANT urlValue;
        VariantInit(&urlValue);
        urlValue.vt = VT_BSTR;
        // A null url becomes a null BSTR, which by convention reads as an empty string.
        urlValue.bstrVal = url ? SysAllocString(url) : nullptr;
        VARIANT arguments[2];
        VariantInit(&arguments[0]);
        VariantInit(&arguments[1]);
        // Points at the local urlValue, so a sink that wants the URL after Invoke returns must
        // copy it.
        arguments[0].vt = VT_BYREF | VT_VARIANT;
        arguments[0].pvarVal = &urlValue;
        arguments[1].vt = VT_DISPATCH;
        arguments[1].pdispVal = nullptr;
        // Two positional arguments and no named ones: URL at index 0, pDisp at index 1.
        DISPPARAMS params = {arguments, nullptr, 2, 0};
        const HRESULT result = Fire(DISPID_DOCUMENTCOMPLETE, &params);
        // Frees the BSTR once every sink has returned. The arguments array owns nothing and needs
        // no clearing.
        VariantClear(&urlValue);
        return result;
    }

    struct Connection {
        DWORD cookie;
        IDispatch* events;
    };
    LONG refs = 0;
    DWORD nextCookie = 7001;
    // Live connections only, while advised and unadvised keep the full history in call order.
    std::vector<Connection> sinks;
    std::vector<DWORD> advised;
    std::vector<DWORD> unadvised;

private:
    const FakeBrowserOptions& options_;
};

class FakeBrowser final : public IConnectionPointContainer {
public:
    explicit FakeBrowser(FakeBrowserOptions options = {})
        : options(options), point(this->options) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Returns before the shared AddRef below, so a null answer leaves the count unchanged.
        if ((options.nullBrowser && IsEqualIID(iid, IID_IWebBrowser2)) ||
            (options.nullContainer && IsEqualIID(iid, IID_IConnectionPointContainer))) {
            *out = nullptr;
            return S_OK;
        }
        if (IsEqualIID(iid, IID_IUnknown) ||
            (options.isBrowser && IsEqualIID(iid, IID_IWebBrowser2))) {
            *out = static_cast<IUnknown*>(this);
        } else if (options.hasContainer && IsEqualIID(iid, IID_IConnectionPointContainer)) {
            *out = static_cast<IConnectionPointContainer*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (options.nullEventsPoint) {
            *out = nullptr;
            return S_OK;
        }
        if (options.hasEventsPoint && IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
            *out = &point;
            // Counts on the point, not on the browser, so a leaked reference to either shows
            // separately.
            point.AddRef();
            return S_OK;
        }
        *out = nullptr;
        return CONNECT_E_NOCONNECTION;
    }

    // The point refers to this member, so a copied FakeBrowser would have a point still reading
    // the source's options.
    FakeBrowserOptions options;
    LONG refs = 0;
    FakeConnectionPoint point;
};

}  // namespace host_test
