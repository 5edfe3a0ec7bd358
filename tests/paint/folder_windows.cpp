#include "folder_windows.h"

#include <commctrl.h>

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
                if (state->onThemeChanged == ThemeChangedAction::FillPaintDcAgain &&
                    state->paintDc) {
                    RECT client;
                    GetClientRect(window, &client);
                    FillRect(state->paintDc, &client, GetSysColorBrush(COLOR_WINDOW));
                    ++state->fillsOnThemeChanged;
                } else if (state->onThemeChanged == ThemeChangedAction::DestroyItself) {
                    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                    DestroyWindow(window);
                }
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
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

HWND Child(const wchar_t* className, HWND parent, int x, int y, int width, int height) {
    return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

FolderWindow::FolderWindow() {
    RegisterClasses();
    frame = CreateWindowExW(0, L"CabinetWClass", L"Folder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                            10, 500, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    tab = Child(L"ShellTabWindowClass", frame, 0, 0, 480, 260);
    // The view first: recording a view resets the thread's record, tree included.
    defView = Child(L"SHELLDLL_DefView", tab, 160, 0, 300, 250);
    view = Child(L"DirectUIHWND", defView, 0, 0, 300, 250);
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&viewState));
    HWND pane = tab;
    for (int i = 0; i < 4; ++i) {
        pane = Child(L"FrostvaneTestPane", pane, 0, 0, 150, 250);
    }
    tree = CreateWindowExW(0, L"SysTreeView32", L"", WS_CHILD | WS_VISIBLE, 0, 0, 140, 240, pane,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(tree, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&treeState));
}

FolderWindow::~FolderWindow() {
    SetWindowLongPtrW(view, GWLP_USERDATA, 0);
    SetWindowLongPtrW(tree, GWLP_USERDATA, 0);
    DestroyWindow(view);
    DestroyWindow(frame);
}

void FolderWindow::Paint(HWND window) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

bool FolderWindow::HasUpdate(HWND window) {
    return GetUpdateRect(window, nullptr, FALSE) != 0;
}

void ObserveViewPaint(PaintObserver callback, void* context) {
    observer = callback;
    observerContext = context;
}
