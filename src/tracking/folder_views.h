// A thread's folder views, one per tab of its folder windows, and which of them a thread's
// drawing is for.
#pragma once

#include <windows.h>

#include <list>
#include <string>
#include <string_view>

namespace Frostvane {

// One folder view of a thread: what one tab of a folder window shows. A tab's entry may
// hold its navigation tree before its view exists.
struct FolderView {
    HWND tabWindow = nullptr;    // the "ShellTabWindowClass" window the view and tree sit in
    bool tabShown = false;       // the tab is the one its frame shows (it has WS_VISIBLE)
    HWND viewWindow = nullptr;   // the "DirectUIHWND" folder view, or null until it exists
    HWND frameWindow = nullptr;  // the top-level folder window
    HWND treeWindow = nullptr;   // the navigation pane's "SysTreeView32" of the same tab
    HDC paintDc = nullptr;       // the DC carrying the paint of the view or tree, or null
    bool paintingTree = false;
    bool refreshPending = true;  // the first fill has yet to force the theme refresh
    std::wstring location;       // the tab's location from its browser's DocumentComplete
};

// The folder views of one thread, one per tab of its folder windows. One paint at a time is
// in progress on a thread: `painting` names the view whose view or tree paints, and only
// that view has a paint DC.
struct FolderWindowRecord {
    std::list<FolderView> views;  // a list: a view keeps its place while others come and go
    FolderView* painting = nullptr;

    // The view whose folder view or tree is `window`; a null window names none.
    FolderView* ViewOf(HWND window) noexcept;
    // The entry of the tab, or null.
    FolderView* TabView(HWND tab) noexcept;
    // The view that the thread's drawing is for: the one painting, else the only one, else
    // the one whose tab is shown (the newest such), else the newest. Reads no window.
    const FolderView* Drawn() const noexcept;
    // A new entry at the end, or null when memory runs out.
    FolderView* Add() noexcept;
    void Remove(FolderView* view) noexcept;
    // Starts a paint of `view` (its view when !tree, its tree otherwise) into `dc`, ending
    // any other paint of the thread.
    void BeginPaint(FolderView& view, HDC dc, bool tree) noexcept;
    void EndPaint() noexcept;
};

}  // namespace Frostvane
