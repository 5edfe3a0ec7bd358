/*
 * Keeps which view a thread's drawing belongs to. BeginPaint points `painting` at a view and lends
 * it the DC, MovePaint swaps that DC, and EndPaint takes both back; Drawn trusts `painting` first
 * and falls back on list order. Pointers handed out here stay good until Remove erases their
 * entry.
 */
#include "tracking/folder_views.h"

namespace Frostvane {

FolderView* FolderWindowRecord::ViewOf(HWND window) noexcept {
    if (!window) {
        return nullptr;
    }
    for (FolderView& view : views) {
        if (window == view.viewWindow_ || window == view.treeWindow_) {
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
        if (view.tabWindow_ == tab) {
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
    // Newest first: of views A, B, C with A and B shown, B is returned.
    for (auto view = views.rbegin(); view != views.rend(); ++view) {
        if (view->tabShown_) {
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
    // Cleared before the erase, or Drawn and EndPaint would follow a pointer to a freed entry.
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
    // Must precede the new pointer: a different view still painting would otherwise keep its old
    // DC, out of EndPaint's reach.
    EndPaint();
    view.paintDc_ = dc;
    view.paintingTree_ = tree;
    painting = &view;
}

void FolderWindowRecord::MovePaint(HDC dc) noexcept {
    if (painting) {
        painting->paintDc_ = dc;
    }
}

void FolderWindowRecord::EndPaint() noexcept {
    if (painting) {
        painting->paintDc_ = nullptr;
        painting->paintingTree_ = false;
        painting = nullptr;
    }
}

}  // namespace Frostvane
