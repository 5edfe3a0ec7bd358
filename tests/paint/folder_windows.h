// Test support: a folder window with Explorer's hierarchy, made by the folder window builder
// on the calling thread so that the window hooks record it. Its view paints with fills of
// its own, and its tree, of the test's own class "SysTreeView32", paints the way Windows'
// does (its background inside WM_PAINT) and answers TVM_GETBKCOLOR and TVM_SETBKCOLOR.
#pragma once

#include <windows.h>

#include <atomic>

// What the view does on WM_THEMECHANGED besides counting it.
enum class ThemeChangedAction { Nothing, FillPaintDcAgain, DestroyItself };

struct ViewState {
    std::atomic<int> themeChanged{0};
    std::atomic<int> fillsPerPaint{2};
    ThemeChangedAction onThemeChanged = ThemeChangedAction::Nothing;
    HDC paintDc = nullptr;  // the view's paint DC while it paints
    int fillsOnThemeChanged = 0;
};

struct TreeState {
    COLORREF background = CLR_INVALID;  // -1: the system colour
    int setBackground = 0;              // TVM_SETBKCOLOR messages received
    COLORREF lastSet = CLR_INVALID;
};

class FolderWindow {
public:
    FolderWindow();
    ~FolderWindow();
    FolderWindow(const FolderWindow&) = delete;
    FolderWindow& operator=(const FolderWindow&) = delete;

    HWND frame = nullptr;
    HWND tab = nullptr;
    HWND defView = nullptr;
    HWND view = nullptr;
    HWND tree = nullptr;
    ViewState viewState;
    TreeState treeState;

    // Invalidates the window and has it painted now.
    static void Paint(HWND window);
    static bool HasUpdate(HWND window);
};

// Has the view's WM_PAINT on the calling thread call `observer` after each of its fills.
using PaintObserver = void (*)(void* context);
void ObserveViewPaint(PaintObserver observer, void* context);
