// Test support: windows of the classes Explorer uses, built into a folder window's hierarchy.
#pragma once

#include <windows.h>

#include "folder_window_builder.h"

// Registers the test's window classes once per process: "ShellTabWindowClass",
// "SHELLDLL_DefView", "DirectUIHWND", "NetUIHWND", Explorer's panes above the tree and the
// near misses (names that differ in case live under OtherInstance(), since class names are
// matched without case within one instance).
void RegisterTestClasses();
HINSTANCE TestInstance();
HINSTANCE OtherInstance();

// A child window of the class, 100x100, or a top-level one when parent is null.
HWND CreateTestWindow(const wchar_t* className, HWND parent, HINSTANCE instance = TestInstance());
HWND CreateTree(HWND parent);  // the common control "SysTreeView32"

// Explorer's folder window as the builder makes it, its panes those of Explorer's:
//   "ShellTabWindowClass" > "DUIViewWndClassName" > "DirectUIHWND" > "CtrlNotifySink"
//       > "NamespaceTreeControl" > "SysTreeView32" (the common control)
// and its frame of the class "FrostvaneTestFrame", whose window procedure notes its default
// processing of WM_SIZE, WM_ACTIVATE and WM_NCCALCSIZE in the BackdropLog, as
// "default WM_SIZE" and so on.
struct FolderWindow : FolderWindowParts {
    // With view and tree false only the frame, the tab and the panes are made.
    static FolderWindow Create(bool view = true, bool tree = true);
    HWND CreateView();  // another "DirectUIHWND" in the "SHELLDLL_DefView"
    HWND CreateTreeWindow();
    void Destroy();
};
