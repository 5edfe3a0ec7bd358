// The browser that the stand-in hands each browser helper object through SetSite: just enough
// of IWebBrowser2 and of its DWebBrowserEvents2 connection point for an object to connect an
// event sink and receive DocumentComplete, and of its shell browser (a service) for an object
// to find the window of the folder view it shows, as each tab of Explorer has.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <ocidl.h>
#include <servprov.h>
#include <shobjidl.h>

#include <string>
#include <vector>

// Stands in for the browser by answering only the calls on two paths and returning E_NOTIMPL from
// the other stubs. On the event path, an object goes from FindConnectionPoint to Advise, its sink
// is kept in sinks_, and FireDocumentComplete later reaches it. On the window path, QueryService
// leads to the shell browser, QueryActiveShellView to the view, and the view's GetWindow to the
// window set through SetShellViewWindow. The three nested objects are members that forward AddRef
// and Release here, so a pointer to one of them keeps the whole site alive.
class BrowserSite final : public IWebBrowser2,
                          public IConnectionPointContainer,
                          public IServiceProvider {
public:
    // The site starts with one reference, owned by the caller.
    BrowserSite(HWND frame, std::wstring location);

    // The window of the shell view the browser shows ("SHELLDLL_DefView"), or null.
    void SetShellViewWindow(HWND window) { shellViewWindow_ = window; }
    // Only stores the new text; no event follows from it. To imitate a navigation, set the
    // location first and then call FireDocumentComplete, so that the event finds the new value in
    // place.
    void SetLocation(std::wstring location) { location_ = std::move(location); }
    // Fires DocumentComplete(pDisp, URL) at every connected sink, on the calling thread.
    void FireDocumentComplete();
    // The number connected at this moment, read from the list itself, so it needs no upkeep when
    // entries come and go.
    LONG AdvisedSinks() const { return LONG(sinks_.size()); }
    // A tally apart from AdvisedSinks: one live sink is the result both of a single connect and of
    // connect, disconnect, connect, and only separate counts of calls tell the two apart.
    LONG AdviseCalls() const { return adviseCalls_; }
    LONG UnadviseCalls() const { return unadviseCalls_; }

    // IUnknown
    IFACEMETHODIMP QueryInterface(REFIID iid, void** out) override;
    // IUnknown is inherited through three bases, and this one override serves them all, so a
    // reference taken through one interface may be released through another. A conversion to
    // IUnknown* has to name one of those bases, and COM identity requires it to be the same one
    // each time.
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;

    // IDispatch
    IFACEMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    IFACEMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Late binding by name stops here, so a script-style caller gets no DISPID to work with.
    IFACEMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // The site is an IDispatch by inheritance, yet its members cannot be called by DISPID. A sink
    // that receives it as pDisp has to query for IWebBrowser2 and call through the vtable.
    IFACEMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                          UINT*) override {
        return E_NOTIMPL;
    }

    // IServiceProvider: the shell browser, under its own identifier.
    IFACEMETHODIMP QueryService(REFGUID service, REFIID iid, void** out) override;

    // IConnectionPointContainer
    IFACEMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // The way to reach events_, since enumeration above is not implemented. By COM convention the
    // pointer returned carries a reference, which for this object is counted on the site.
    IFACEMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // IWebBrowser2, with IWebBrowser and IWebBrowserApp: what the objects use is answered,
    // the rest is not implemented.
    IFACEMETHODIMP get_HWND(SHANDLE_PTR* window) override;
    // As with any BSTR out parameter, the string belongs to the caller, who frees it with
    // SysFreeString.
    IFACEMETHODIMP get_LocationURL(BSTR* url) override;
    IFACEMETHODIMP GoBack() override { return E_NOTIMPL; }
    IFACEMETHODIMP GoForward() override { return E_NOTIMPL; }
    IFACEMETHODIMP GoHome() override { return E_NOTIMPL; }
    IFACEMETHODIMP GoSearch() override { return E_NOTIMPL; }
    IFACEMETHODIMP Navigate(BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    IFACEMETHODIMP Refresh() override { return E_NOTIMPL; }
    IFACEMETHODIMP Refresh2(VARIANT*) override { return E_NOTIMPL; }
    IFACEMETHODIMP Stop() override { return E_NOTIMPL; }
    // The stubs with out parameters leave them unwritten, so the caller must test the HRESULT
    // before reading the variable it passed.
    IFACEMETHODIMP get_Application(IDispatch**) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Parent(IDispatch**) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Container(IDispatch**) override { return E_NOTIMPL; }
    // With no document to start from, an object has to reach the folder view through QueryService.
    IFACEMETHODIMP get_Document(IDispatch**) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_TopLevelContainer(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Type(BSTR*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Left(LONG*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Left(LONG) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Top(LONG*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Top(LONG) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Width(LONG*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Width(LONG) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Height(LONG*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Height(LONG) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_LocationName(BSTR*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Busy(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP Quit() override { return E_NOTIMPL; }
    IFACEMETHODIMP ClientToWindow(int*, int*) override { return E_NOTIMPL; }
    IFACEMETHODIMP PutProperty(BSTR, VARIANT) override { return E_NOTIMPL; }
    IFACEMETHODIMP GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Name(BSTR*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_FullName(BSTR*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Path(BSTR*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_StatusBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_StatusBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_StatusText(BSTR*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_StatusText(BSTR) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_ToolBar(int*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_ToolBar(int) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_MenuBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_MenuBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_FullScreen(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_FullScreen(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP Navigate2(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    IFACEMETHODIMP QueryStatusWB(OLECMDID, OLECMDF*) override { return E_NOTIMPL; }
    IFACEMETHODIMP ExecWB(OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    IFACEMETHODIMP ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    // Neither this nor get_Busy can be polled for the end of loading; DocumentComplete is the
    // signal an object has to wait for.
    IFACEMETHODIMP get_ReadyState(READYSTATE*) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Offline(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Offline(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Silent(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Silent(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_RegisterAsBrowser(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_RegisterAsBrowser(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_RegisterAsDropTarget(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_RegisterAsDropTarget(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_TheaterMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_TheaterMode(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_AddressBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_AddressBar(VARIANT_BOOL) override { return E_NOTIMPL; }
    IFACEMETHODIMP get_Resizable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    IFACEMETHODIMP put_Resizable(VARIANT_BOOL) override { return E_NOTIMPL; }

private:
    // The DWebBrowserEvents2 connection point; it lives inside the site and shares its count.
    class EventsConnectionPoint final : public IConnectionPoint {
    public:
        // Runs while the site is still being constructed, so it may store the reference but must
        // not call through it.
        explicit EventsConnectionPoint(BrowserSite& site) : site_(site) {}
        IFACEMETHODIMP QueryInterface(REFIID iid, void** out) override;
        // For example, with the caller's first reference and one client holding this connection
        // point, the site's count is 2; when the caller releases, it falls to 1 and the site stays
        // until the client lets go.
        IFACEMETHODIMP_(ULONG) AddRef() override { return site_.AddRef(); }
        IFACEMETHODIMP_(ULONG) Release() override { return site_.Release(); }
        IFACEMETHODIMP GetConnectionInterface(IID* iid) override;
        IFACEMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
        // DWebBrowserEvents2 is a dispinterface, so its events are delivered through
        // IDispatch::Invoke; that is why Sink keeps an IDispatch pointer although an IUnknown
        // arrives here.
        IFACEMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
        // Takes the cookie and not the sink, so an object connected twice can end one connection
        // and keep the other.
        IFACEMETHODIMP Unadvise(DWORD cookie) override;
        IFACEMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    private:
        // A plain reference that adds nothing to the count. A counted one would make the site hold
        // itself, and its count could never reach zero.
        BrowserSite& site_;
    };

    // The shell browser and the view it shows: only the view's window is answered. Both live
    // inside the site and share its count.
    class ShellView final : public IShellView {
    public:
        explicit ShellView(BrowserSite& site) : site_(site) {}
        IFACEMETHODIMP QueryInterface(REFIID iid, void** out) override;
        IFACEMETHODIMP_(ULONG) AddRef() override { return site_.AddRef(); }
        IFACEMETHODIMP_(ULONG) Release() override { return site_.Release(); }
        // The last step of the window path. Callers must allow for a null window, which is the
        // state until SetShellViewWindow is given another.
        IFACEMETHODIMP GetWindow(HWND* window) override;
        IFACEMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        // windows.h defines this name as a macro; it is included before shobjidl.h, so the
        // interface's declaration and this override are renamed alike and still match.
        IFACEMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
        IFACEMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
        IFACEMETHODIMP UIActivate(UINT) override { return E_NOTIMPL; }
        IFACEMETHODIMP Refresh() override { return E_NOTIMPL; }
        IFACEMETHODIMP CreateViewWindow(IShellView*, LPCFOLDERSETTINGS, IShellBrowser*, RECT*,
                                        HWND*) override {
            return E_NOTIMPL;
        }
        IFACEMETHODIMP DestroyViewWindow() override { return E_NOTIMPL; }
        IFACEMETHODIMP GetCurrentInfo(LPFOLDERSETTINGS) override { return E_NOTIMPL; }
        IFACEMETHODIMP AddPropertySheetPages(DWORD, LPFNSVADDPROPSHEETPAGE, LPARAM) override {
            return E_NOTIMPL;
        }
        IFACEMETHODIMP SaveViewState() override { return E_NOTIMPL; }
        IFACEMETHODIMP SelectItem(PCUITEMID_CHILD, SVSIF) override { return E_NOTIMPL; }
        IFACEMETHODIMP GetItemObject(UINT, REFIID, void**) override { return E_NOTIMPL; }

    private:
        BrowserSite& site_;
    };

    // Kept apart from ShellView because both interfaces inherit GetWindow from IOleWindow: in a
    // single class one override would serve both, and the browser and its view could not answer
    // with different windows.
    class ShellBrowser final : public IShellBrowser {
    public:
        explicit ShellBrowser(BrowserSite& site) : site_(site) {}
        IFACEMETHODIMP QueryInterface(REFIID iid, void** out) override;
        IFACEMETHODIMP_(ULONG) AddRef() override { return site_.AddRef(); }
        IFACEMETHODIMP_(ULONG) Release() override { return site_.Release(); }
        IFACEMETHODIMP GetWindow(HWND* window) override;
        IFACEMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        IFACEMETHODIMP InsertMenusSB(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
        IFACEMETHODIMP SetMenuSB(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
        IFACEMETHODIMP RemoveMenusSB(HMENU) override { return E_NOTIMPL; }
        IFACEMETHODIMP SetStatusTextSB(LPCWSTR) override { return E_NOTIMPL; }
        IFACEMETHODIMP EnableModelessSB(BOOL) override { return E_NOTIMPL; }
        IFACEMETHODIMP TranslateAcceleratorSB(MSG*, WORD) override { return E_NOTIMPL; }
        IFACEMETHODIMP BrowseObject(PCUIDLIST_RELATIVE, UINT) override { return E_NOTIMPL; }
        IFACEMETHODIMP GetViewStateStream(DWORD, IStream**) override { return E_NOTIMPL; }
        IFACEMETHODIMP GetControlWindow(UINT, HWND*) override { return E_NOTIMPL; }
        IFACEMETHODIMP SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT*) override {
            return E_NOTIMPL;
        }
        // By COM convention the view comes back with a reference that the caller releases, here
        // one more on the site's count.
        IFACEMETHODIMP QueryActiveShellView(IShellView** view) override;
        IFACEMETHODIMP OnViewWindowActive(IShellView*) override { return E_NOTIMPL; }
        IFACEMETHODIMP SetToolbarItems(LPTBBUTTONSB, UINT, UINT) override { return E_NOTIMPL; }

    private:
        BrowserSite& site_;
    };

    // One connection. The pointer is raw, so copying or erasing an entry changes no reference
    // count; whatever reference the entry stands for must be released explicitly.
    struct Sink {
        DWORD cookie;
        IDispatch* dispatch;
    };

    // Private, so outside code can neither delete a site nor place one on the stack; it has to be
    // created with new and given up through Release. It need not be virtual because the class is
    // final.
    ~BrowserSite();

    // Begins at 1 to match the reference the constructor's caller already owns, who therefore
    // releases without a prior AddRef.
    LONG refCount_ = 1;
    HWND frame_;
    std::wstring location_;
    // These three are bound to the site before the members below them exist, which works because
    // their constructors only store the reference.
    EventsConnectionPoint events_{*this};
    ShellBrowser shellBrowser_{*this};
    ShellView shellView_{*this};
    HWND shellViewWindow_ = nullptr;
    // Adding or removing an entry can move the others, so no iterator or reference into the list
    // survives a sink that connects or disconnects from inside its event handler.
    std::vector<Sink> sinks_;
    // Starts at 1 because a cookie of zero conventionally means no connection.
    DWORD nextCookie_ = 1;
    LONG adviseCalls_ = 0;
    LONG unadviseCalls_ = 0;
};
