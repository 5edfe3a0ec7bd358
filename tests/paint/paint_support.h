// Test support for the paint detours: every row of the hook table hooked for real (the
// fidelity layer beneath them), the calling thread's folder record, theme handles named as
// Explorer's classes, and a few extra hooks through which tests steer Windows.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/dib.h"
#include "hook/hook_table.h"
#include "tracking/thread_registry.h"

// Hooks all fifteen rows and the steering hooks below, then enables them: called by main
// after the fidelity layer is installed. False when any hook could not be made.
bool InstallPaintTestHooks();

// The calling thread's folder record for the lifetime of the object, erased afterwards.
class FolderThread {
public:
    explicit FolderThread(const wchar_t* location = L"");
    ~FolderThread();
    FolderThread(const FolderThread&) = delete;
    FolderThread& operator=(const FolderThread&) = delete;
    Frostvane::FolderView& record() { return *record_; }

private:
    Frostvane::FolderView* record_;
};

constexpr const wchar_t* kControlPanel = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";

// A theme handle of a class Wine has, named through the fidelity layer as `name`.
class NamedTheme {
public:
    NamedTheme(const wchar_t* wineClass, const wchar_t* name);
    ~NamedTheme();
    NamedTheme(const NamedTheme&) = delete;
    NamedTheme& operator=(const NamedTheme&) = delete;
    HTHEME get() const { return theme_; }

private:
    HTHEME theme_;
};

// Steering, each acting only on the thread that set it while the object lives.
struct SteerDpi {  // GetDeviceCaps(LOGPIXELSY) answers `dpi`
    explicit SteerDpi(int dpi);
    ~SteerDpi();
};
struct SteerNoMenuTheme {  // OpenThemeData(…, "Menu") fails
    SteerNoMenuTheme();
    ~SteerNoMenuTheme();
};
struct SteerNoPaintBuffer {  // no paint buffer can be made (BeginBufferedPaint, a DIB section)
    SteerNoPaintBuffer();
    ~SteerNoPaintBuffer();
};
struct SteerNoGdiplus {  // GdipCreateFromHDC fails
    SteerNoGdiplus();
    ~SteerNoGdiplus();
};
struct SteerPatBltInsideFill {  // GdipFillRectangleI first calls PatBlt(dc, 0, 0, 2, 2, PATCOPY)
    explicit SteerPatBltInsideFill(HDC dc);
    ~SteerPatBltInsideFill();
    BOOL result() const;  // what that PatBlt returned
};

// The "Menu" themes that OpenThemeData opened on any thread while the object lives, and
// which of them CloseThemeData has closed since.
class MenuThemeLog {
public:
    MenuThemeLog();
    ~MenuThemeLog();
    MenuThemeLog(const MenuThemeLog&) = delete;
    MenuThemeLog& operator=(const MenuThemeLog&) = delete;
    int OpenedBy(DWORD thread) const;
    int StillOpen() const;
    // Whether the index-th theme that `thread` opened has been closed (handles are reused,
    // so openings are told apart by their order).
    bool Closed(DWORD thread, int index) const;
};

// The rectangles of a DC that a paint buffer was blended onto (GdiAlphaBlend) on the calling
// thread while the object lives: where redirected text may change the target's pixels.
class BufferLog {
public:
    BufferLog();
    ~BufferLog();
    BufferLog(const BufferLog&) = delete;
    BufferLog& operator=(const BufferLog&) = delete;
    std::vector<RECT> Rects() const;
};

// Calls of DwmExtendFrameIntoClientArea and DwmSetWindowAttribute on `window` made by the
// calling thread since the last Reset.
class BackdropCalls {
public:
    explicit BackdropCalls(HWND window);
    ~BackdropCalls();
    int count() const;
    void Reset();
};

// Replaces the unhooked form of a row with `fake` for the lifetime of the object.
class FakeUnhooked {
public:
    FakeUnhooked(Frostvane::HookIndex row, void* fake);
    ~FakeUnhooked();
    FakeUnhooked(const FakeUnhooked&) = delete;
    FakeUnhooked& operator=(const FakeUnhooked&) = delete;
    void* original() const { return original_; }

private:
    Frostvane::HookIndex row_;
    void* original_;
};

// Pixels that differ between two equally sized DIBs.
int DifferingPixels(const Dib& a, const Dib& b);

// The pixels set in a mask of `width`-pixel rows.
int CountPixels(const std::vector<bool>& mask);
// Pixels set in `these` with none set in `those` at most one pixel away (anti-aliasing at a
// glyph's edge may differ by one), and the first of them; both masks of `width`-pixel rows.
int UnmatchedPixels(const std::vector<bool>& these, const std::vector<bool>& those, int width,
                    POINT* first);
