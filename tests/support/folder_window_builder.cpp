/*
 * Creates a nested set of windows from the classes and places in a shape, parents before children
 * because each child needs its parent's handle; Build() makes the fixed part and hands over to
 * BuildView() and BuildTree(), which can also be called later on the same parts.
 */
#include "folder_window_builder.h"

namespace {

// With a null parent WS_CHILD creation fails, so one failed window leaves null handles all the way
// down its branch.
HWND Child(const FolderWindowShape& shape, const wchar_t* className, HWND parent,
           const WindowPlace& place) {
    return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE, place.x, place.y, place.width,
                           place.height, parent, nullptr, shape.instance, nullptr);
}

}  // namespace

FolderWindowParts FolderWindowParts::Build(const FolderWindowShape& shape, bool view, bool tree) {
    FolderWindowParts parts;
    parts.frame = CreateWindowExW(0, shape.frameClass, L"Folder", shape.frameStyle, shape.frame.x,
                                  shape.frame.y, shape.frame.width, shape.frame.height, nullptr,
                                  nullptr, shape.instance, nullptr);
    parts.tab = Child(shape, L"ShellTabWindowClass", parts.frame, shape.tab);
    parts.defView = Child(shape, L"SHELLDLL_DefView", parts.tab, shape.defView);
    HWND pane = parts.tab;
    // Each pane becomes the next one's parent, so they nest rather than sit side by side.
    for (const wchar_t* paneClass : shape.paneClasses) {
        pane = Child(shape, paneClass, pane, shape.pane);
    }
    parts.treeParent = pane;
    if (view) {
        parts.BuildView(shape);
    }
    if (tree) {
        parts.BuildTree(shape);
    }
    return parts;
}

// Replaces the stored handle without destroying the earlier view.
HWND FolderWindowParts::BuildView(const FolderWindowShape& shape) {
    view = Child(shape, L"DirectUIHWND", defView, shape.view);
    return view;
}

HWND FolderWindowParts::BuildTree(const FolderWindowShape& shape) {
    tree = Child(shape, L"SysTreeView32", treeParent, shape.tree);
    return tree;
}
