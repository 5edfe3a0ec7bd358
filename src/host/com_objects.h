// The COM side of the DLL: the class factory, the browser helper object and its event sink.
#pragma once

#include <windows.h>

#include <exdisp.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <string>

namespace Frostvane {

// The server's class, and the interfaces it compares against.
inline constexpr CLSID FrostvaneClsid = {
    0x6A1F0C52, 0x3D87, 0x4B9E, {0xA2, 0xC4, 0x85, 0xE7, 0xD0, 0x91, 0x3F, 0x6B}};
inline constexpr IID IidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IidDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IidObjectWithSite = {
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
inline constexpr IID IidWebBrowser2 = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
inline constexpr IID IidConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IidWebBrowserEvents2 = {
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};

inline constexpr IID IidServiceProvider = {
    0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
// Also the service identifier of a browser's shell browser.
inline constexpr IID IidShellBrowser = {
    0x000214E2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr DISPID DispidDocumentComplete = 259;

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
    IWebBrowser2* browser = nullptr;
    IConnectionPoint* connectionPoint = nullptr;
    DWORD adviseCookie = 0;

private:
    void Disconnect() noexcept;
};

// The DWebBrowserEvents2 sink: copies each new DocumentComplete URL into the entry of its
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
    std::wstring lastUrl;
    IUnknown* browser = nullptr;  // not owned: the browser that calls the sink outlives its calls
};

}  // namespace Frostvane
