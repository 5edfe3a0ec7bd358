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
// hold its navigation tree before its view exists. Its windows and state are set by the
// tracking detours and by the thread's record, which owns it; the paint detours take its
// theme refresh, and the tab's browser helper object sets its location.
class FolderView {
public:
    HWND Tab() const noexcept { return tabWindow_; }      // "ShellTabWindowClass"
    bool TabShown() const noexcept { return tabShown_; }  // the tab its frame shows
    HWND View() const noexcept { return viewWindow_; }    // "DirectUIHWND", or null until made
    HWND Frame() const noexcept { return frameWindow_; }  // the top-level folder window
    HWND Tree() const noexcept { return treeWindow_; }    // its navigation pane's "SysTreeView32"
    HDC PaintDc() const noexcept { return paintDc_; }     // carrying the view's or tree's paint
    bool PaintingTree() const noexcept { return paintingTree_; }
    bool RefreshPending() const noexcept { return refreshPending_; }
    bool Restyled() const noexcept { return restyled_; }
    const ViewLocation& Location() const noexcept { return location_; }

    // The tab, whether it is shown, and whether its frame is restyled.
    void AttachTab(HWND tab, bool shown, bool restyled) noexcept {
        tabWindow_ = tab;
        tabShown_ = shown;
        restyled_ = restyled;
    }
    // The tab's view in its frame.
    void AttachView(HWND tab, bool shown, HWND view, HWND frame, bool restyled) noexcept {
        AttachTab(tab, shown, restyled);
        viewWindow_ = view;
        frameWindow_ = frame;
    }
    void AttachTree(HWND tree) noexcept { treeWindow_ = tree; }
    void NoteTabShown(bool shown) noexcept { tabShown_ = shown; }
    // The frame restyled or left alone; either way the view reads its colours again at its
    // next fill.
    void SetRestyled(bool restyled) noexcept {
        restyled_ = restyled;
        refreshPending_ = true;
    }
    // True once for a view that has yet to read its colours again (then it is no longer
    // pending); false for a tab known by its tree alone, whose refresh waits for its view.
    bool TakeThemeRefresh() noexcept {
        if (!refreshPending_ || !viewWindow_) {
            return false;
        }
        refreshPending_ = false;
        return true;
    }
    // The location from the tab's browser (DocumentComplete).
    void SetLocation(const wchar_t* text, size_t length) { location_.assign(text, length); }
    void SetLocation(const wchar_t* text) { location_ = text; }
    void SetLocation(const std::wstring& text) { location_ = text; }

private:
    friend struct FolderWindowRecord;  // starts, moves and ends the paints

    HWND tabWindow_ = nullptr;
    bool tabShown_ = false;
    HWND viewWindow_ = nullptr;
    HWND frameWindow_ = nullptr;
    HWND treeWindow_ = nullptr;
    HDC paintDc_ = nullptr;
    bool paintingTree_ = false;
    bool refreshPending_ = true;  // the first fill has yet to force the theme refresh
    bool restyled_ = true;        // its frame is Frostvane's; false: left as Explorer paints it
    ViewLocation location_;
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
    // The paint in progress goes on in `dc` (a memory DC made from its DC).
    void MovePaint(HDC dc) noexcept;
    void EndPaint() noexcept;
};

}  // namespace Frostvane
