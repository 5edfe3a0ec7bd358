#include "tracking/folder_views.h"

namespace Frostvane {

FolderView* FolderWindowRecord::ViewOf(HWND window) noexcept {
    if (!window) {
        return nullptr;
    }
    for (FolderView& view : views) {
        if (window == view.viewWindow || window == view.treeWindow) {
            return &view;
        }
    }
    return nullptr;
}

FolderView* FolderWindowRecord::TabView(HWND tab) noexcept {
    if (!tab) {
        return nullptr;
    }
    for (FolderView& view : views) {
        if (view.tabWindow == tab) {
            return &view;
        }
    }
    return nullptr;
}

const FolderView* FolderWindowRecord::Drawn() const noexcept {
    if (painting) {
        return painting;
    }
    if (views.empty()) {
        return nullptr;
    }
    if (views.size() == 1) {
        return &views.front();
    }
    for (auto view = views.rbegin(); view != views.rend(); ++view) {
        if (view->tabShown) {
            return &*view;
        }
    }
    return &views.back();
}

FolderView* FolderWindowRecord::Add() noexcept {
    try {
        return &views.emplace_back();
    } catch (...) {
        return nullptr;
    }
}

void FolderWindowRecord::Remove(FolderView* view) noexcept {
    if (painting == view) {
        painting = nullptr;
    }
    for (auto entry = views.begin(); entry != views.end(); ++entry) {
        if (&*entry == view) {
            views.erase(entry);
            return;
        }
    }
}

void FolderWindowRecord::BeginPaint(FolderView& view, HDC dc, bool tree) noexcept {
    EndPaint();
    view.paintDc = dc;
    view.paintingTree = tree;
    painting = &view;
}

void FolderWindowRecord::EndPaint() noexcept {
    if (painting) {
        painting->paintDc = nullptr;
        painting->paintingTree = false;
        painting = nullptr;
    }
}

}  // namespace Frostvane
