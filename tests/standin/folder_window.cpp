#include "folder_window.h"

#include <commctrl.h>
#include <vssym32.h>

#include <algorithm>
#include <cstring>

#include "backdrop_log.h"
#include "live_state.h"
#include "wine_fidelity.h"
#include "log.h"
#include "view_layout.h"

namespace {

// The names of this key's subkeys are CLSID strings. It is opened under HKEY_LOCAL_MACHINE without
// a WOW64 flag, so a process sees the registry view of its own bitness.
const wchar_t kBhoKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// Explorer's class names; the panes between the tab window and the tree are those of the
// navigation pane, so the tree sits four levels below "ShellTabWindowClass".
const wchar_t kFrameClass[] = L"CabinetWClass";
// RegisterFolderWindowClasses registers each of these with PaneProc. "DirectUIHWND" serves twice,
// for the navigation pane and for the view, so handlers tell panes apart by handle and not by
// class name.
const wchar_t kPaneClasses[][32] = {L"ShellTabWindowClass",  L"DUIViewWndClassName",
                                    L"DirectUIHWND",         L"CtrlNotifySink",
                                    L"NamespaceTreeControl", L"SHELLDLL_DefView"};

// The change of --change-at-view, made from a creation hook of the thread that builds a
// window: at each "SHELLDLL_DefView", before the view inside it exists, the frame (the tab's
// parent) is sent what Windows sends at that change.
thread_local const std::wstring* ChangeAtView = nullptr;

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && ChangeAtView) {
        const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        if (create && !IS_INTRESOURCE(create->lpszClass) &&
            wcscmp(create->lpszClass, L"SHELLDLL_DefView") == 0 && create->hwndParent) {
            if (const HWND frame = GetParent(create->hwndParent)) {
                ApplyLiveChange(*ChangeAtView, {frame});
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The creation hook, on the calling thread while it lives, when a change is asked for.
class ChangeAtViewHook {
public:
    explicit ChangeAtViewHook(const std::wstring& change) {
        if (!change.empty()) {
            hook_ = SetWindowsHookExW(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
            ChangeAtView = &change;
        }
    }
    ~ChangeAtViewHook() {
        if (hook_) {
            UnhookWindowsHookEx(hook_);
        }
        ChangeAtView = nullptr;
    }
    ChangeAtViewHook(const ChangeAtViewHook&) = delete;
    ChangeAtViewHook& operator=(const ChangeAtViewHook&) = delete;

private:
    HHOOK hook_ = nullptr;
};

// Gives null for a window whose user data was not set, such as a pane that has not yet had
// WM_NCCREATE; callers must check. The cast is unchecked, so pass only windows whose user data is
// zero or a FolderWindow.
FolderWindow* OwnerOf(HWND window) {
    return reinterpret_cast<FolderWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The frame lays out each of its tabs; a tab window's data is its FolderWindow.
LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // Walks the direct children, hidden tabs included, so a tab already has the right size
            // when Select shows it.
            for (HWND tab = GetWindow(window, GW_CHILD); tab; tab = GetWindow(tab, GW_HWNDNEXT)) {
                if (FolderWindow* owner = OwnerOf(tab)) {
                    owner->HandleFrame(window, message, wParam, lParam);
                }
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;  // covered by the panes
        case WM_ACTIVATE:
            // Tests tell a change that reached an open window without an activation.
            LogLine(L"activate window=%d state=%u", LoggedWindowIndex(window),
                    unsigned(LOWORD(wParam)));
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_CLOSE:
            return 0;  // the stand-in closes its windows itself
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Every pane of the hierarchy, the view included: the view paints, the others are covered.
LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // Open and CreateShellView pass `this` as the creation parameter. Storing it at
        // WM_NCCREATE means that WM_CREATE and later messages already reach HandleView.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(create->lpCreateParams));
    }
    FolderWindow* owner = OwnerOf(window);
    return owner ? owner->HandleView(window, message, wParam, lParam)
                 : DefWindowProcW(window, message, wParam, lParam);
}

// The tree is a system control with its own window procedure, so its FolderWindow travels as the
// subclass reference data instead of the user data.
LRESULT CALLBACK TreeSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR owner) {
    return reinterpret_cast<FolderWindow*>(owner)->HandleTree(window, message, wParam, lParam);
}

// A memory DC holding a 32-bit top-down DIB whose bytes start at zero, alpha included: the
// way Explorer buffers a paint.
struct PaintBuffer {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    HGDIOBJ previousFont = nullptr;
    uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;

    // Sizes are raised to at least 1 because a DIB section can't have a zero dimension: an empty
    // 0x0 client area gets a 1x1 buffer. If creation fails, `bits` stays null and Ready reports
    // it.
    PaintBuffer(HDC target, int w, int h) : width(std::max(1, w)), height(std::max(1, h)) {
        dc = CreateCompatibleDC(target);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height makes the DIB top-down, so the first row in memory is the top row. At
        // 32 bits a pixel the rows have no padding, which lets CopyTo move the picture as one
        // block.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        bitmap = CreateDIBSection(target, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        bits = static_cast<uint32_t*>(pixels);
        if (dc && bitmap) {
            previousBitmap = SelectObject(dc, bitmap);
            previousFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        }
    }
    // The original font and bitmap go back into the DC first, since GDI doesn't delete a bitmap
    // that is still selected into one.
    ~PaintBuffer() {
        if (dc && bitmap) {
            SelectObject(dc, previousFont);
            SelectObject(dc, previousBitmap);
        }
        if (bitmap) {
            DeleteObject(bitmap);
        }
        if (dc) {
            DeleteDC(dc);
        }
    }
    // The buffer owns its GDI handles, so a copy would delete them twice.
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;
    bool Ready() const { return dc && bits; }
    void CopyTo(Frame& frame) const {
        // GDI may batch drawing calls. Without the flush the direct read of `bits` could miss the
        // latest ones. Call this only when Ready is true.
        GdiFlush();
        frame = Frame(width, height);
        std::memcpy(frame.pixels.data(), bits, frame.pixels.size() * 4);
    }
};

// Dispatches what is queued on this thread and returns without waiting. The bound ends the loop
// even when handling messages keeps producing new ones, as a window that is never validated does
// with WM_PAINT.
void PumpMessages() {
    MSG message;
    for (int n = 0; n < 100000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++n) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Converts a counter difference to microseconds, going to double before the division so that
// fractions survive: 25 ticks at 10,000,000 ticks a second give 2.5.
double Microseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) * 1e6 / double(frequency.QuadPart);
}

// Collects the CLSIDs in enumeration order. A missing or unreadable key gives an empty list, and a
// subkey name that doesn't parse as a CLSID is skipped.
std::vector<CLSID> RegisteredHelperObjects() {
    std::vector<CLSID> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBhoKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return found;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        // Set again on each turn, because RegEnumKeyExW replaces the buffer size with the length
        // of the name it returned.
        DWORD length = 64;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        CLSID clsid;
        if (SUCCEEDED(CLSIDFromString(name, &clsid))) {
            found.push_back(clsid);
        }
    }
    RegCloseKey(key);
    return found;
}

// The tree's names once more, with DrawTextW in each item's text rectangle.
void DrawTreeNames(HWND tree, HDC dc) {
    const HGDIOBJ previous = SelectObject(dc, HGDIOBJ(SendMessageW(tree, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    for (auto item = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)); item;
         item = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, LPARAM(item)))) {
        wchar_t name[64] = {};
        TVITEMW info{};
        info.mask = TVIF_TEXT;
        info.hItem = item;
        info.pszText = name;
        info.cchTextMax = 64;
        // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
        RECT box{};
        memcpy(&box, &item, sizeof item);
        if (SendMessageW(tree, TVM_GETITEMW, 0, LPARAM(&info)) &&
            SendMessageW(tree, TVM_GETITEMRECT, TRUE, LPARAM(&box))) {
            DrawTextW(dc, name, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
    }
    SelectObject(dc, previous);
}

}  // namespace

bool RegisterFolderWindowClasses() {
    // The tree view class must be loaded before Open creates the WC_TREEVIEWW control.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    if (!InitCommonControlsEx(&controls)) {
        return false;
    }
    WNDCLASSEXW frameClass{};
    frameClass.cbSize = sizeof(frameClass);
    frameClass.lpfnWndProc = FrameProc;
    frameClass.hInstance = GetModuleHandleW(nullptr);
    frameClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    frameClass.lpszClassName = kFrameClass;
    if (!RegisterClassExW(&frameClass)) {
        return false;
    }
    for (const wchar_t* name : kPaneClasses) {
        // Copies the frame's class and changes just the procedure and the name. A second
        // registration of the same name in the process fails, which makes the function return
        // false.
        WNDCLASSEXW pane = frameClass;
        pane.lpfnWndProc = PaneProc;
        pane.lpszClassName = name;
        if (!RegisterClassExW(&pane)) {
            return false;
        }
    }
    return true;
}

// `options_` is a reference, so the caller's options must outlive this object. Whether a frame was
// passed is recorded once in ownsFrame_, which later decides what Open creates and shows and what
// Close destroys.
FolderWindow::FolderWindow(int index, std::wstring location, const StandinOptions& options,
                           HWND frame)
    : index_(index),
      location_(std::move(location)),
      options_(options),
      frame_(frame),
      ownsFrame_(frame == nullptr) {}

HWND FolderWindow::CreateTabFrame(int index, const StandinOptions& options) {
    const HWND frame = CreateWindowExW(
        0, kFrameClass, L"Tabs", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40 + 30 * (index % 8),
        30 + 20 * (index % 8), ScaledToSystem(options.width), ScaledToSystem(options.height),
        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (frame) {
        NameLoggedWindow(frame, index);
    }
    return frame;
}

// Repeating Close is harmless, since it clears the handles and pointers that it tests.
FolderWindow::~FolderWindow() {
    Close();
}

bool FolderWindow::Open(bool escapeHeld) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const DWORD pane = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    if (ownsFrame_) {
        frame_ = CreateWindowExW(0, kFrameClass, location_.c_str(),
                                 WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40 + 30 * (index_ % 8),
                                 30 + 20 * (index_ % 8), ScaledToSystem(options_.width),
                                 ScaledToSystem(options_.height), nullptr, nullptr, instance, this);
        if (!frame_) {
            return false;
        }
        NameLoggedWindow(frame_, index_);
    }
    // A new tab comes up hidden; the frame shows it when it is selected.
    tab_ = CreateWindowExW(0, L"ShellTabWindowClass", L"", ownsFrame_ ? pane : pane & ~WS_VISIBLE,
                           0, 0, 10, 10, frame_, nullptr, instance, this);
    site_ = new (std::nothrow) BrowserSite(frame_, location_);
    if (!tab_ || !site_) {
        return false;
    }

    // Explorer creates the helper objects before the browser's view exists.
    CreateHelperObjects(escapeHeld);

    if (!CreateShellView()) {
        return false;
    }
    navHost_ = CreateWindowExW(0, L"DUIViewWndClassName", L"", pane, 0, 0, 10, 10, tab_, nullptr,
                               instance, this);
    navPane_ = CreateWindowExW(0, L"DirectUIHWND", L"", pane, 0, 0, 10, 10, navHost_, nullptr,
                               instance, this);
    notifySink_ = CreateWindowExW(0, L"CtrlNotifySink", L"", pane, 0, 0, 10, 10, navPane_, nullptr,
                                  instance, this);
    treeHost_ = CreateWindowExW(0, L"NamespaceTreeControl", L"Namespace Tree Control", pane, 0, 0,
                                10, 10, notifySink_, nullptr, instance, this);
    tree_ = CreateWindowExW(0, WC_TREEVIEWW, L"Tree View", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0,
                            10, 10, treeHost_, nullptr, instance, nullptr);
    if (!navHost_ || !navPane_ || !notifySink_ || !treeHost_ || !tree_) {
        return false;
    }
    SetWindowSubclass(tree_, TreeSubclassProc, 1, DWORD_PTR(this));
    static const wchar_t* const folders[] = {L"Quick access", L"Desktop", L"Downloads",
                                             L"Documents",    L"This PC", L"Network"};
    for (const wchar_t* name : folders) {
        TVINSERTSTRUCTW insert{};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT;
        insert.item.pszText = const_cast<wchar_t*>(name);
        SendMessageW(tree_, TVM_INSERTITEMW, 0, LPARAM(&insert));
    }
    OpenThemes();

    // The browser has navigated: its view reports the location.
    site_->FireDocumentComplete();

    // The search box comes with the loaded folder.
    search_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"Search", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                              10, view_, nullptr, instance, nullptr);
    Layout();
    if (!ownsFrame_) {
        PumpMessages();
        return search_ != nullptr;
    }
    ShowWindow(frame_, SW_SHOWNOACTIVATE);
    // The frame recomputes its client area, as after Explorer extends its frame.
    SetWindowPos(frame_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateWindow(frame_);
    PumpMessages();
    return search_ != nullptr;
}

bool FolderWindow::CreateShellView() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const DWORD pane = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    const ChangeAtViewHook hook(options_.changeAtView);
    defView_ = CreateWindowExW(0, L"SHELLDLL_DefView", L"ShellView", pane, 0, 0, 10, 10, tab_,
                               nullptr, instance, this);
    view_ = CreateWindowExW(0, L"DirectUIHWND", L"", pane, 0, 0, 10, 10, defView_, nullptr,
                            instance, this);
    site_->SetShellViewWindow(defView_);
    return defView_ && view_;
}

// Replaces the view but keeps the tab, the site and the helper objects, so the same objects see
// another DocumentComplete. The old view is destroyed only once the new one exists; if that
// creation fails, the method returns false with the themes already closed.
bool FolderWindow::Navigate(std::wstring location) {
    const HWND oldDefView = defView_;
    CloseThemes();
    if (!CreateShellView()) {
        return false;
    }
    // The old view, and the search box inside it, go with their "SHELLDLL_DefView".
    DestroyWindow(oldDefView);
    // The search box was a child of the destroyed view, so its handle is dead and must not reach
    // Layout or LogState.
    search_ = nullptr;
    OpenThemes();
    location_ = std::move(location);
    // The site gets the new location before the event fires, so a handler that asks for the
    // location during DocumentComplete finds the new one.
    site_->SetLocation(location_);
    site_->FireDocumentComplete();
    search_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"Search", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                              10, view_, nullptr, GetModuleHandleW(nullptr), nullptr);
    Layout();
    PumpMessages();
    return search_ != nullptr;
}

// Tabs are siblings that each cover the frame's whole client area, so the others have to be hidden
// for this one to be seen. None of the show commands used here activates a window.
void FolderWindow::Select() {
    for (HWND child = GetWindow(frame_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (child != tab_) {
            ShowWindow(child, SW_HIDE);
        }
    }
    ShowWindow(tab_, SW_SHOWNA);
    // What is saved after this must come from a paint of the tab as shown now.
    viewFrame_ = Frame();
    treeFrame_ = Frame();
    Layout();
    // True for the first tab selected in a frame from CreateTabFrame, which starts hidden.
    if (!IsWindowVisible(frame_)) {
        ShowWindow(frame_, SW_SHOWNOACTIVATE);
        SetWindowPos(frame_, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    UpdateWindow(frame_);
    PumpMessages();
}

// Creates and sites each registered object in turn, logging one line for each. A failure at any
// stage is logged and the loop moves on to the next class.
void FolderWindow::CreateHelperObjects(bool escapeHeld) {
    if (options_.noBho) {
        LogLine(L"objects window=%d count=0 (none created)", index_);
        return;
    }
    BYTE keys[256] = {};
    if (escapeHeld) {
        GetKeyboardState(keys);
        // The high bit marks a key as down in this thread's keyboard state. Code that calls
        // GetKeyState on the thread sees Escape held, while GetAsyncKeyState, which reads the
        // device state, does not.
        keys[VK_ESCAPE] = 0x80;
        SetKeyboardState(keys);
    }
    const std::vector<CLSID> classes = RegisteredHelperObjects();
    for (const CLSID& clsid : classes) {
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        IUnknown* object = nullptr;
        HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&object));
        QueryPerformanceCounter(&after);
        // Keeps the creation time of the first object that gets stored. If class A fails, B
        // succeeds and C follows, A's time is overwritten by B's, and C's is ignored because the
        // list is no longer empty. If none is stored, the last attempt's time remains.
        if (objects_.empty()) {
            createMicroseconds_ = Microseconds(before, after);
        }
        IObjectWithSite* withSite = nullptr;
        // E_FAIL is the value logged for a stage that was not reached.
        HRESULT queried = E_FAIL;
        HRESULT sited = E_FAIL;
        if (SUCCEEDED(created)) {
            queried =
                object->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
            // A successful query gave `withSite` a reference of its own, so the creation reference
            // can go.
            object->Release();
        }
        // The object is kept even when SetSite fails, so that ReleaseHelperObjects still clears
        // its site and releases it.
        if (withSite) {
            sited = withSite->SetSite(static_cast<IWebBrowser2*>(site_));
            objects_.push_back(withSite);
        }
        wchar_t text[64];
        StringFromGUID2(clsid, text, 64);
        LogLine(L"object window=%d clsid=%ls create=0x%08lx query=0x%08lx setsite=0x%08lx", index_,
                text, created, queried, sited);
    }
    if (escapeHeld) {
        // Puts back the snapshot taken before the objects were created, with Escape up, so that
        // later input on this thread isn't affected.
        keys[VK_ESCAPE] = 0;
        SetKeyboardState(keys);
    }
    LogLine(L"objects window=%d count=%d escape=%d", index_, int(objects_.size()),
            escapeHeld ? 1 : 0);
}

// Clearing the site lets an object drop its references to the browser before its own reference
// goes, so call this while site_ is alive. An emptied list makes a second call do nothing.
void FolderWindow::ReleaseHelperObjects() {
    for (IObjectWithSite* object : objects_) {
        object->SetSite(nullptr);
        object->Release();
    }
    objects_.clear();
}

// Needs view_, and overwrites the four handles, so CloseThemes must run before it is called again.
// Naming is part of opening, since a reopened handle has to be named anew. OpenThemeData gives
// null when no theme is active.
void FolderWindow::OpenThemes() {
    itemsTheme_ = OpenThemeData(view_, L"ListView");
    FidelityNameTheme(itemsTheme_, L"ItemsView");
    headerTheme_ = OpenThemeData(view_, L"Header");
    FidelityNameTheme(headerTheme_, L"Header");
    rebarTheme_ = OpenThemeData(view_, L"Rebar");
    FidelityNameTheme(rebarTheme_, L"Rebar");
    commandTheme_ = OpenThemeData(view_, L"Toolbar");
    FidelityNameTheme(commandTheme_, L"CommandModule");
}

// Goes through pointers to the members so that each one is nulled, which lets Close, Navigate and
// a theme change call it in any state.
void FolderWindow::CloseThemes() {
    for (HTHEME* theme : {&itemsTheme_, &headerTheme_, &rebarTheme_, &commandTheme_}) {
        if (*theme) {
            CloseThemeData(*theme);
            *theme = nullptr;
        }
    }
}

void FolderWindow::Layout() {
    RECT client;
    GetClientRect(frame_, &client);
    const int width = client.right;
    const int height = client.bottom;
    const ViewLayout scale(0, 0, 0);
    const int nav = std::min(scale.navWidth, width / 3);
    MoveWindow(tab_, 0, 0, width, height, TRUE);
    MoveWindow(navHost_, 0, 0, nav, height, TRUE);
    for (HWND inner : {navPane_, notifySink_, treeHost_, tree_}) {
        MoveWindow(inner, 0, 0, nav, height, TRUE);
    }
    MoveWindow(defView_, nav, 0, width - nav, height, TRUE);
    MoveWindow(view_, 0, 0, width - nav, height, TRUE);
    if (search_) {
        const int boxWidth = std::min(ScaledToSystem(200), (width - nav) / 3);
        MoveWindow(search_, width - nav - boxWidth - ScaledToSystem(6), ScaledToSystem(5), boxWidth,
                   ScaledToSystem(22), TRUE);
    }
}

// The view_ test ignores a size change that arrives before the view is created or after it is
// gone.
LRESULT FolderWindow::HandleFrame(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SIZE && view_) {
        Layout();
    }
    return message == WM_SIZE ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

// Serves the tab and every pane, so whatever belongs to the view alone compares the handle with
// view_.
LRESULT FolderWindow::HandleView(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // every pane paints all of itself
        case WM_THEMECHANGED:
            // Theme handles go stale when the theme changes. The message reaches each pane, and
            // this test makes the reopening happen once.
            if (window == view_) {
                CloseThemes();
                OpenThemes();
                InvalidateRect(window, nullptr, TRUE);
            }
            return 0;
        case WM_PAINT:
            if (window == view_) {
                PaintView(window);
            } else {
                // Nothing is drawn in the other panes, but they must still be validated, or
                // Windows would keep generating WM_PAINT for them.
                ValidateRect(window, nullptr);
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT FolderWindow::HandleTree(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the buffered paint draws the background
        case WM_PAINT: {
            if (wParam) {
                return DefSubclassProc(window, message, wParam, lParam);
            }
            // Double-buffered as Explorer's navigation pane: the control paints into a memory DC.
            PAINTSTRUCT paint;
            HDC target = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            {
                PaintBuffer buffer(target, client.right, client.bottom);
                if (buffer.Ready()) {
                    DefSubclassProc(window, WM_PAINT, WPARAM(buffer.dc), 0);
                    if (options_.demoText) {
                        DrawTreeNames(window, buffer.dc);
                    }
                    buffer.CopyTo(treeFrame_);
                    BitBlt(target, 0, 0, buffer.width, buffer.height, buffer.dc, 0, 0, SRCCOPY);
                }
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, TreeSubclassProc, 1);
            return DefSubclassProc(window, message, wParam, lParam);
        default:
            return DefSubclassProc(window, message, wParam, lParam);
    }
}

void FolderWindow::PaintView(HWND window) {
    PAINTSTRUCT paint;
    HDC target = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    {
        PaintBuffer buffer(target, client.right, client.bottom);
        if (buffer.Ready()) {
            HDC dc = buffer.dc;
            const ViewLayout layout(buffer.width, buffer.height, options_.items);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));

            // The items view's background, in the fill colour its theme gives.
            COLORREF fill = GetSysColor(COLOR_WINDOW);
            GetThemeColor(itemsTheme_, 0, 0, TMT_FILLCOLOR, &fill);
            lastItemsColour_ = fill;
            HBRUSH background = CreateSolidBrush(fill);
            RECT whole{0, 0, buffer.width, buffer.height};
            FillRect(dc, &whole, background);
            DeleteObject(background);

            // The command bar: a plain face, then its theme part over it.
            RECT command = layout.Command();
            FillRect(dc, &command, GetSysColorBrush(COLOR_BTNFACE));
            DrawThemeBackgroundEx(commandTheme_, dc, 1, 0, &command, nullptr);
            RECT label = command;
            label.left += 12;
            DrawThemeText(commandTheme_, dc, TP_BUTTON, TS_NORMAL,
                          L"Organize    New folder    View", -1,
                          DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0, &label);

            // The band below it: background and band parts.
            RECT rebar = layout.Rebar();
            DrawThemeBackground(rebarTheme_, dc, RP_BACKGROUND, 0, &rebar, nullptr);
            DrawThemeBackgroundEx(rebarTheme_, dc, RP_BAND, 0, &rebar, nullptr);

            // The column header.
            RECT header = layout.Header();
            DrawThemeBackgroundEx(headerTheme_, dc, 0, 1, &header, nullptr);
            static const wchar_t* const titles[] = {L"Name", L"Date modified", L"Type", L"Size"};
            for (int column = 0; column < ViewLayout::kColumns; ++column) {
                RECT cell = layout.HeaderColumn(column);
                const int state = ViewLayout::HeaderState(column);
                DrawThemeBackgroundEx(headerTheme_, dc, HP_HEADERITEM, state, &cell, nullptr);
                RECT title = layout.HeaderTitle(column);
                DrawThemeText(headerTheme_, dc, HP_HEADERITEM, state, titles[column], -1,
                              DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0, &title);
            }

            DrawItems(dc, layout);
            buffer.CopyTo(viewFrame_);
            BitBlt(target, 0, 0, buffer.width, buffer.height, dc, 0, 0, SRCCOPY);
        }
    }
    EndPaint(window, &paint);
}

namespace {

// One line of text with ExtTextOutW, at the advances GDI measured, centred in its row.
void DrawTypeWithExtTextOut(HDC dc, const std::wstring& text, const RECT& cell, int rowHeight) {
    int advances[64];
    int extents[64];
    int fit = 0;
    SIZE size{};
    const int count = int(std::min<size_t>(text.size(), 64));
    GetTextExtentExPointW(dc, text.c_str(), count, 1 << 20, &fit, extents, &size);
    for (int i = 0; i < count; ++i) {
        advances[i] = extents[i] - (i ? extents[i - 1] : 0);
    }
    ExtTextOutW(dc, cell.left, cell.top + (rowHeight - size.cy) / 2, ETO_CLIPPED, &cell,
                text.c_str(), UINT(count), advances);
}

}  // namespace

void FolderWindow::DrawItems(HDC dc, const ViewLayout& view) {
    const UINT line = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    for (int item = 0; item < options_.items; ++item) {
        if (item == ViewLayout::kSelectedItem) {
            // The selection: a pattern fill with the DC's brush.
            const RECT row = view.ItemRow(item);
            HBRUSH selection = CreateSolidBrush(RGB(0xCC, 0xE8, 0xFF));
            HGDIOBJ previous = SelectObject(dc, selection);
            PatBlt(dc, row.left, row.top, row.right - row.left, row.bottom - row.top, PATCOPY);
            SelectObject(dc, previous);
            DeleteObject(selection);
        }
        // Name: DrawTextW.
        std::wstring text = ViewLayout::ItemText(firstItem_ + item, 0);
        RECT cell = view.ItemCell(item, 0);
        DrawTextW(dc, text.c_str(), -1, &cell, line);
        // Date: DrawTextExW.
        text = ViewLayout::ItemText(firstItem_ + item, 1);
        cell = view.ItemCell(item, 1);
        DrawTextExW(dc, text.data(), -1, &cell, line, nullptr);
        // Type: ExtTextOutW with the advances it measured, or DrawTextW as Explorer's view.
        text = ViewLayout::ItemText(firstItem_ + item, 2);
        cell = view.ItemCell(item, 2);
        if (options_.demoText) {
            DrawTextW(dc, text.c_str(), -1, &cell, line);
        } else {
            DrawTypeWithExtTextOut(dc, text, cell, view.rowHeight);
        }
        // Size: DrawThemeTextEx with the items view's theme.
        text = ViewLayout::ItemText(firstItem_ + item, 3);
        cell = view.ItemCell(item, 3);
        DTTOPTS options{};
        options.dwSize = sizeof(options);
        options.dwFlags = DTT_TEXTCOLOR;
        options.crText = GetSysColor(COLOR_GRAYTEXT);
        DrawThemeTextEx(itemsTheme_, dc, LVP_LISTITEM, LISS_NORMAL, text.c_str(), -1, line, &cell,
                        &options);
    }
}

void FolderWindow::ActivateWithinThread() {
    SetActiveWindow(frame_);
    SendMessageW(frame_, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(frame_, WM_NCACTIVATE, GetForegroundWindow() == frame_, 0);
}

// RDW_UPDATENOW sends the paints before RedrawWindow returns, so both frames are fresh after each
// round. The pump then handles whatever those paints posted.
void FolderWindow::Paint(int times) {
    for (int i = 0; i < times; ++i) {
        RedrawWindow(frame_, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        PumpMessages();
    }
    PumpMessages();
}

// The size is that of the whole window, borders and caption included. SetWindowPos sends WM_SIZE
// at once, so the tabs are laid out before the pump runs.
void FolderWindow::Resize(int width, int height) {
    SetWindowPos(frame_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
}

// Pending messages are handled before the clock starts and after it stops, so they don't count.
// Each repaint finishes inside its RedrawWindow call. firstItem_ stays advanced afterwards: 10
// repaints with a step of 3 leave it 30 further on.
double FolderWindow::TimeViewRepaints(int times, int step) {
    PumpMessages();
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    for (int i = 0; i < times; ++i) {
        firstItem_ += step;
        RedrawWindow(view_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    QueryPerformanceCounter(&after);
    PumpMessages();
    return Microseconds(before, after);
}

// The items colour is the one from the last view paint, and zero before any. The advise counts
// read zero once the site has been released.
void FolderWindow::LogState() {
    RECT client{};
    RECT outer{};
    GetClientRect(frame_, &client);
    GetWindowRect(frame_, &outer);
    const LRESULT treeColour = SendMessageW(tree_, TVM_GETBKCOLOR, 0, 0);
    const LONG searchStyle = search_ ? GetWindowLongW(search_, GWL_EXSTYLE) : 0;
    LogLine(
        L"state window=%d thread=%lu frame=%p location=%ls tree-bkcolor=0x%08lx "
        L"items-colour=0x%06lx search-layered=%d client=%ldx%ld outer=%ldx%ld "
        L"advise=%ld unadvise=%ld sinks=%ld",
        index_, GetCurrentThreadId(), static_cast<void*>(frame_), location_.c_str(),
        static_cast<unsigned long>(treeColour), static_cast<unsigned long>(lastItemsColour_),
        (searchStyle & WS_EX_LAYERED) ? 1 : 0, client.right, client.bottom,
        outer.right - outer.left, outer.bottom - outer.top, site_ ? site_->AdviseCalls() : 0,
        site_ ? site_->UnadviseCalls() : 0, site_ ? site_->AdvisedSinks() : 0);
}

// Pastes the saved paints at their places in the frame's client area, the search box last because
// it lies over the view. The tree and view pictures date from their last paint, so repaint after a
// change before composing.
Frame FolderWindow::ComposeWindowImage() {
    RECT client;
    GetClientRect(frame_, &client);
    Frame image(client.right, client.bottom);
    auto place = [&](HWND pane, const Frame& frame) {
        POINT origin{0, 0};
        MapWindowPoints(pane, frame_, &origin, 1);
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const int tx = origin.x + x;
                const int ty = origin.y + y;
                // A saved picture can be larger than the present client area if the window shrank
                // after its paint; the excess is dropped.
                if (tx >= 0 && ty >= 0 && tx < image.width && ty < image.height) {
                    image.At(tx, ty) = frame.At(x, y);
                }
            }
        }
    };
    place(tree_, treeFrame_);
    place(view_, viewFrame_);
    if (search_) {
        // The search box paints itself; take its picture through WM_PRINT.
        RECT box;
        GetWindowRect(search_, &box);
        HDC screen = GetDC(nullptr);
        PaintBuffer buffer(screen, box.right - box.left, box.bottom - box.top);
        // The screen DC is needed just to create a compatible buffer, so it can go at once.
        ReleaseDC(nullptr, screen);
        if (buffer.Ready()) {
            PrintWindow(search_, buffer.dc, 0);
            Frame boxFrame;
            buffer.CopyTo(boxFrame);
            place(search_, boxFrame);
        }
    }
    return image;
}

bool FolderWindow::SaveFrames(const std::wstring& dir) {
    return SaveFrames(dir, L"");
}

bool FolderWindow::SaveFrames(const std::wstring& dir, const std::wstring& suffix) {
    // For directory "out", index 2 and suffix "-a", the view is written to out\w2-a-view.bmp.
    const std::wstring stem = dir + L"\\w" + std::to_wstring(index_) + suffix;
    bool ok = WriteFrameBmp(stem + L"-view.bmp", viewFrame_);
    // The write stands before `&& ok`, so it is still attempted when an earlier file failed.
    ok = WriteFrameBmp(stem + L"-tree.bmp", treeFrame_) && ok;
    ok = WriteFrameBmp(stem + L"-window.bmp", ComposeWindowImage()) && ok;
    LogLine(L"frames window=%d saved=%d view=%dx%d tree=%dx%d", index_, ok ? 1 : 0,
            viewFrame_.width, viewFrame_.height, treeFrame_.width, treeFrame_.height);
    return ok;
}

// The windows keep their pointers to this object, so it must live until the thread has ended.
// Clearing the handles leaves a later Close, the destructor's included, with no window to destroy.
void FolderWindow::LeaveWindowsToThreadEnd() {
    ReleaseHelperObjects();
    CloseThemes();
    if (site_) {
        site_->Release();
        site_ = nullptr;
    }
    if (frame_) {
        ForgetLoggedWindow(frame_);
    }
    view_ = search_ = tab_ = frame_ = nullptr;
}

void FolderWindow::Close() {
    if (view_) {
        DestroyWindow(view_);
        view_ = nullptr;
        search_ = nullptr;
    }
    // Comes while site_ is alive, as the objects may call back into it when their site is cleared.
    // It also comes before the log line below, so the counts there include what they unadvised.
    ReleaseHelperObjects();
    CloseThemes();
    if (site_) {
        LogLine(L"closed window=%d advise=%ld unadvise=%ld sinks=%ld", index_, site_->AdviseCalls(),
                site_->UnadviseCalls(), site_->AdvisedSinks());
        site_->Release();
        site_ = nullptr;
    }
    // Destroying an owned frame takes the tab and its panes along. In a shared frame only this tab
    // goes, and the frame and its other tabs remain.
    if (frame_ && ownsFrame_) {
        DestroyWindow(frame_);
        ForgetLoggedWindow(frame_);
    } else if (tab_) {
        DestroyWindow(tab_);
    }
    frame_ = nullptr;
    tab_ = nullptr;
    PumpMessages();
}
