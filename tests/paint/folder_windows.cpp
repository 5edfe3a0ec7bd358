#include "folder_windows.h"

#include <commctrl.h>

#include "folder_window_builder.h"

namespace {

thread_local PaintObserver observer = nullptr;
thread_local void* observerContext = nullptr;

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<ViewState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_THEMECHANGED:
            if (state) {
                ++state->themeChanged;
                // The paint DC is set only while WM_PAINT runs, so a theme change that arrives
                // outside a paint is counted but fills nothing.
                if (state->onThemeChanged == ThemeChangedAction::FillPaintDcAgain &&
                    state->paintDc) {
                    RECT client;
                    GetClientRect(window, &client);
                    FillRect(state->paintDc, &client, GetSysColorBrush(COLOR_WINDOW));
                    ++state->fillsOnThemeChanged;
                } else if (state->onThemeChanged == ThemeChangedAction::DestroyItself) {
                    // The pointer goes first, so messages sent during DestroyWindow find no state,
                    // and neither does the paint loop if this runs inside one of its fills.
                    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                    DestroyWindow(window);
                }
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint validates the update region before the first fill, so an invalidation
            // made during the fills outlasts this paint and HasUpdate can still see it.
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            const int fills = state ? state->fillsPerPaint.load() : 1;
            if (state) {
                state->paintDc = dc;
            }
            for (int i = 0; i < fills; ++i) {
                FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
                if (observer) {
                    observer(observerContext);
                }
                // A handler may have destroyed the view, its state let go.
                state = reinterpret_cast<ViewState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            }
            if (state) {
                state->paintDc = nullptr;
            }
            EndPaint(window, &paint);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<TreeState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case TVM_GETBKCOLOR:
            // Going through LONG extends the sign: CLR_INVALID, 0xFFFFFFFF, is returned as -1 in a
            // 64-bit LRESULT instead of 4294967295.
            return state ? static_cast<LRESULT>(static_cast<LONG>(state->background)) : -1;
        case TVM_SETBKCOLOR: {
            const COLORREF previous = state ? state->background : CLR_INVALID;
            if (state) {
                ++state->setBackground;
                state->lastSet = static_cast<COLORREF>(lParam);
                state->background = static_cast<COLORREF>(lParam);
            }
            return static_cast<LRESULT>(static_cast<LONG>(previous));
        }
        case WM_ERASEBKGND:
            return 1;  // Windows' tree fills its background while it paints
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            // CLR_INVALID is no colour a brush can be made from; it means none was set, so the
            // system's window colour is used.
            const COLORREF color = !state || state->background == CLR_INVALID
                                       ? GetSysColor(COLOR_WINDOW)
                                       : state->background;
            HBRUSH brush = CreateSolidBrush(color);
            FillRect(dc, &client, brush);
            DeleteObject(brush);
            EndPaint(window, &paint);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void Register(const wchar_t* name, WNDPROC proc) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&windowClass);  // once per process; later calls fail harmlessly
}

void RegisterClasses() {
    // A function's static is initialised once, even with several threads constructing windows, so
    // later calls register nothing.
    static const bool registered = [] {
        Register(L"CabinetWClass", PlainProc);
        Register(L"ShellTabWindowClass", PlainProc);
        Register(L"SHELLDLL_DefView", PlainProc);
        Register(L"DirectUIHWND", ViewProc);
        Register(L"FrostvaneTestPane", PlainProc);
        // An application-local class is found before comctl32's global one of that name.
        Register(L"SysTreeView32", TreeProc);
        return true;
    }();
    (void)registered;
}

// The window hooks' view of Explorer's hierarchy, laid out so that the view and the tree
// are painted side by side.
FolderWindowShape PaintShape() {
    FolderWindowShape shape;
    shape.instance = GetModuleHandleW(nullptr);
    shape.frameClass = L"CabinetWClass";
    shape.frameStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    shape.frame = {10, 10, 500, 300};
    shape.tab = {0, 0, 480, 260};
    shape.defView = {160, 0, 300, 250};
    shape.view = {0, 0, 300, 250};
    for (const wchar_t*& pane : shape.paneClasses) {
        pane = L"FrostvaneTestPane";
    }
    // The pane ends at x = 150 and defView starts at 160, so neither covers the other and both get
    // painted.
    shape.pane = {0, 0, 150, 250};
    shape.tree = {0, 0, 140, 240};
    return shape;
}

}  // namespace

FolderWindow::FolderWindow() {
    RegisterClasses();
    const FolderWindowParts parts = FolderWindowParts::Build(PaintShape());
    frame = parts.frame;
    tab = parts.tab;
    defView = parts.defView;
    view = parts.view;
    tree = parts.tree;
    // Attached only after the build, so messages sent during creation are not counted. The window
    // holds a bare address into this object, which must therefore stay in place.
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&viewState));
    SetWindowLongPtrW(tree, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&treeState));
}

FolderWindow::~FolderWindow() {
    // Both pointers are cleared before any window is destroyed, so late messages cannot reach
    // members that are going away. DestroyWindow works only on the thread that created the window,
    // so this must run there.
    SetWindowLongPtrW(view, GWLP_USERDATA, 0);
    SetWindowLongPtrW(tree, GWLP_USERDATA, 0);
    DestroyWindow(view);
    DestroyWindow(frame);
}

void FolderWindow::Paint(HWND window) {
    InvalidateRect(window, nullptr, TRUE);
    // UpdateWindow sends WM_PAINT straight to the procedure, past the message queue, so the paint
    // is over when it returns.
    UpdateWindow(window);
}

bool FolderWindow::HasUpdate(HWND window) {
    // With FALSE no erase message is sent, and the update region stays as it was, so asking does
    // not alter the answer.
    return GetUpdateRect(window, nullptr, FALSE) != 0;
}

void ObserveViewPaint(PaintObserver callback, void* context) {
    // Holds for this thread until replaced; a null callback ends it. The context must stay alive
    // until then.
    observer = callback;
    observerContext = context;
}
