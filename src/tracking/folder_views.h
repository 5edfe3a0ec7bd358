// A thread's folder views, one per tab of its folder windows, and which of them a thread's
// drawing is for.
#pragma once

#include <windows.h>

#include "settings/settings.h"

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace Frostvane {

// A tab's location, with the answer of LocationIsExcluded kept beside it: the paint detours
// ask it on every call, and the [exclude] list it reads sits behind a lock that every thread
// would otherwise write. The answer is asked again when the text or the list changes.
class ViewLocation {
public:
    ViewLocation() = default;
    ViewLocation(const wchar_t* text) : text_(text) {}
    ViewLocation& operator=(const wchar_t* text) {
        text_ = text;
        checked_ = 0;
        return *this;
    }
    ViewLocation& operator=(const std::wstring& text) { return *this = text.c_str(); }
    void assign(const wchar_t* text, size_t length) {
        text_.assign(text, length);
        checked_ = 0;
    }
    void clear() noexcept {
        text_.clear();
        checked_ = 0;
    }
    bool empty() const noexcept { return text_.empty(); }
    operator const std::wstring&() const noexcept { return text_; }
    friend bool operator==(const ViewLocation& location, std::wstring_view text) noexcept {
        return location.text_ == text;
    }

    bool IsExcluded() const noexcept {
        const uint32_t generation = ExclusionsGeneration();
        if (checked_ != generation) {
            excluded_ = LocationIsExcluded(text_);
            checked_ = generation;
        }
        return excluded_;
    }

private:
    std::wstring text_;
    mutable uint32_t checked_ = 0;  // the list's generation the answer is for; 0: none yet
    mutable bool excluded_ = false;
};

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
    bool restyled = true;        // its frame is Frostvane's; false: left as Explorer paints it
    ViewLocation location;       // the tab's location from its browser's DocumentComplete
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
