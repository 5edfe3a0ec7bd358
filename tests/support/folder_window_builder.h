// Test support: Explorer's folder window hierarchy, built top-down on the calling thread so
// that the window hooks see every creation as they see Explorer's:
//   frame > "ShellTabWindowClass" > "SHELLDLL_DefView" > "DirectUIHWND" (the view)
//   "ShellTabWindowClass" > four panes, the last the tree's parent > "SysTreeView32" (the tree)
// The tree's parent is the fourth ancestor below the tab, where Explorer has its namespace
// tree control. Each suite registers the classes with procedures of its own and says in a
// FolderWindowShape which classes and places its windows have.
#pragma once

#include <windows.h>

struct WindowPlace {
    int x = 0, y = 0, width = 100, height = 100;
};

struct FolderWindowShape {
    HINSTANCE instance = nullptr;  // of every class below
    const wchar_t* frameClass = nullptr;
    DWORD frameStyle = WS_OVERLAPPEDWINDOW;
    WindowPlace frame;
    WindowPlace tab, defView, view;
    const wchar_t* paneClasses[4] = {};  // from below the tab down to the tree's parent
    WindowPlace pane;
    WindowPlace tree;
};

struct FolderWindowParts {
    HWND frame = nullptr;
    HWND tab = nullptr;
    HWND defView = nullptr;
    HWND view = nullptr;
    HWND treeParent = nullptr;
    HWND tree = nullptr;

    // The frame, the tab, the view's parent and the panes, then the view and the tree
    // unless they are left out: the view first, since recording a view resets the thread's
    // record, tree included.
    static FolderWindowParts Build(const FolderWindowShape& shape, bool view = true,
                                   bool tree = true);
    HWND BuildView(const FolderWindowShape& shape);  // another view in the "SHELLDLL_DefView"
    HWND BuildTree(const FolderWindowShape& shape);  // another tree under the tree's parent
};
