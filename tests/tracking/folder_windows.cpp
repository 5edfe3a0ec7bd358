/*
 * Creates real Win32 windows for tests, from single windows to a frame with panes.
 * FolderWindow::Create registers the window classes, then passes the shape from TrackingShape to
 * FolderWindowParts::Build. CreateView and CreateTreeWindow use the same shape but register
 * nothing themselves, so the classes must already exist when they run.
 */
#include "folder_windows.h"

#include <commctrl.h>

#include <mutex>

#include "hooks.h"

namespace {

// Logs three messages when they reach the class procedure, so a subclass that swallows one leaves
// no note. Every message still gets default handling.
LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            BackdropLog::Note("default WM_SIZE");
            break;
        case WM_ACTIVATE:
            BackdropLog::Note("default WM_ACTIVATE");
            break;
        case WM_NCCALCSIZE:
            BackdropLog::Note("default WM_NCCALCSIZE");
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Register(const wchar_t* name, HINSTANCE instance, WNDPROC proc = DefWindowProcW) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = name;
    RegisterClassW(&wc);
}

}  // namespace

HINSTANCE TestInstance() {
    return GetModuleHandleW(nullptr);
}

// kernel32 is loaded in every Win32 process, so this yields a valid module handle distinct from
// the executable's, with no reference to release.
HINSTANCE OtherInstance() {
    return GetModuleHandleW(L"kernel32.dll");
}

void RegisterTestClasses() {
    static std::once_flag once;
    // Classes last for the process, and registering the same name and instance twice fails, so
    // this runs once.
    std::call_once(once, [] {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TREEVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        Register(L"FrostvaneTestFrame", TestInstance(), FrameProc);
        for (const wchar_t* name :
             {L"ShellTabWindowClass", L"SHELLDLL_DefView", L"DirectUIHWND", L"NetUIHWND",
              L"DUIViewWndClassName", L"CtrlNotifySink", L"NamespaceTreeControl", L"FrostvanePane",
              L"DirectUIHWNDx", L"MyDirectUIHWND", L"SHELLDLL_DefView2", L"ShellTabWindowClassX",
              L"xedit", L"edits", L"RichEdit"}) {
            Register(name, TestInstance());
        }
        // Class names compare without regard to case, so "directuihwnd" would clash with
        // "DirectUIHWND" under one instance; the second instance lets both exist.
        for (const wchar_t* name :
             {L"directuihwnd", L"shelldll_defview", L"SHELLTABWINDOWCLASS", L"EDIT"}) {
            Register(name, OtherInstance());
        }
    });
}

HWND CreateTestWindow(const wchar_t* className, HWND parent, HINSTANCE instance) {
    // Without a parent the window is top-level and starts hidden, as WS_VISIBLE is set only for
    // children.
    const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW;
    return CreateWindowExW(0, className, L"", style, 0, 0, 100, 100, parent, nullptr, instance,
                           nullptr);
}

HWND CreateTree(HWND parent) {
    return CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, parent,
                           nullptr, TestInstance(), nullptr);
}

namespace {

// Every child 100x100 at its parent's origin.
FolderWindowShape TrackingShape() {
    FolderWindowShape shape;
    shape.instance = TestInstance();
    shape.frameClass = L"FrostvaneTestFrame";
    shape.frame = {10, 10, 640, 480};
    shape.paneClasses[0] = L"DUIViewWndClassName";
    shape.paneClasses[1] = L"DirectUIHWND";
    shape.paneClasses[2] = L"CtrlNotifySink";
    shape.paneClasses[3] = L"NamespaceTreeControl";
    return shape;
}

}  // namespace

FolderWindow FolderWindow::Create(bool view, bool tree) {
    RegisterTestClasses();
    return FolderWindow{FolderWindowParts::Build(TrackingShape(), view, tree)};
}

HWND FolderWindow::CreateView() {
    return BuildView(TrackingShape());
}

HWND FolderWindow::CreateTreeWindow() {
    return BuildTree(TrackingShape());
}

// Destroying the frame also destroys its child windows, so the reset drops handles that are now
// stale. Call it on the thread that created the frame, as DestroyWindow requires.
void FolderWindow::Destroy() {
    if (frame) {
        DestroyWindow(frame);
    }
    *this = FolderWindow{};
}
