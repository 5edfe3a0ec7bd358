// One folder window of the stand-in, with Explorer's hierarchy and Explorer's way of painting,
// living on a UI thread of its own.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <uxtheme.h>

#include <string>
#include <vector>

#include "browser_site.h"
#include "frame_file.h"
#include "options.h"
#include "view_layout.h"

// Registers the stand-in's window classes and loads the common controls; once per process.
bool RegisterFolderWindowClasses();

// A folder window with one tab, or one tab of a window that has several: with a frame given,
// Open makes only the tab inside that frame, and Close destroys only the tab.
class FolderWindow {
public:
    FolderWindow(int index, std::wstring location, const StandinOptions& options,
                 HWND frame = nullptr);
    ~FolderWindow();
    FolderWindow(const FolderWindow&) = delete;
    FolderWindow& operator=(const FolderWindow&) = delete;

    // Frame and tab window, the browser helper objects (Escape held when asked), the view and
    // the navigation tree, DocumentComplete, the search box; then shows the window.
    bool Open(bool escapeHeld);
    // Full repaints of every pane, each followed by the messages it causes.
    void Paint(int times);
    void Resize(int width, int height);
    // Activates the frame within its thread and draws its caption active once, without taking
    // the foreground (that would disturb the programs beside): what a process's first
    // activation makes and keeps (under Wine the default window icons, 16 and 32 pixels,
    // colour, alpha and mask each, and a white brush for the active caption: seven objects)
    // then exists, whether or not the desktop activates one of its windows later, as it does
    // when another program's active window closes.
    void ActivateWithinThread();
    // Microseconds taken by `times` full repaints of the view, each showing the items
    // `step` further on than the one before.
    double TimeViewRepaints(int times, int step = 0);
    void LogState();
    bool SaveFrames(const std::wstring& dir);
    // The view is destroyed first, as Explorer does, then the objects, then the frame (or
    // the tab, in a frame that is not its own).
    void Close();
    // Drops the objects, themes and browser but leaves every window to the end of the thread,
    // which destroys them without any DestroyWindow call of the thread.
    void LeaveWindowsToThreadEnd();

    // A frame for tabs, numbered `index` in the log: each tab is a FolderWindow given it.
    static HWND CreateTabFrame(int index, const StandinOptions& options);
    // Shows this tab and hides the other tabs of its frame, as a click on the tab does.
    void Select();
    // The tab navigates to `location`: a new shell view takes the old one's place (the old
    // view goes with its "SHELLDLL_DefView"), and the tab's browser reports the location.
    bool Navigate(std::wstring location);
    bool SaveFrames(const std::wstring& dir, const std::wstring& suffix);

    HWND FrameWindow() const { return frame_; }
    const std::wstring& Location() const { return location_; }
    double CreateMicroseconds() const { return createMicroseconds_; }
    int Index() const { return index_; }
    // The view's pixels as its last paint left them.
    const Frame& ViewFrame() const { return viewFrame_; }

    // Window procedures' entry back into the object.
    LRESULT HandleView(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleFrame(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleTree(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void CreateHelperObjects(bool escapeHeld);
    void ReleaseHelperObjects();
    void OpenThemes();
    void CloseThemes();
    void Layout();
    bool CreateShellView();
    void PaintView(HWND window);
    void DrawItems(HDC dc, const ViewLayout& layout);
    Frame ComposeWindowImage();

    int index_;
    std::wstring location_;
    const StandinOptions& options_;
    HWND frame_ = nullptr;
    bool ownsFrame_ = true;
    HWND tab_ = nullptr;
    HWND navHost_ = nullptr;
    HWND navPane_ = nullptr;
    HWND notifySink_ = nullptr;
    HWND treeHost_ = nullptr;
    HWND tree_ = nullptr;
    HWND defView_ = nullptr;
    HWND view_ = nullptr;
    HWND search_ = nullptr;
    BrowserSite* site_ = nullptr;
    std::vector<IObjectWithSite*> objects_;
    double createMicroseconds_ = 0;
    HTHEME itemsTheme_ = nullptr;    // Wine's "ListView", named "ItemsView"
    HTHEME headerTheme_ = nullptr;   // "Header"
    HTHEME rebarTheme_ = nullptr;    // "Rebar"
    HTHEME commandTheme_ = nullptr;  // Wine's "Toolbar", named "CommandModule"
    Frame viewFrame_;  // the view's memory DIB as the last paint left it, alpha included
    Frame treeFrame_;  // the same for the tree
    COLORREF lastItemsColour_ = 0;
    int firstItem_ = 0;  // the item the view shows first
};
