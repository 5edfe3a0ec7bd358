/*
 * Hooks chosen Windows functions so that a test can make them fail, change what they answer or
 * record who called them. InstallPaintTestHooks creates and enables the hooks once; after that a
 * test holds a small object whose constructor stores its thread's id, and the matching detour acts
 * only on that thread. Other threads pass straight through to the real function. The menu theme
 * log is the exception: it takes entries from any thread, under a lock. The pixel counters at the
 * end work on plain data and need no hook.
 */
#include "paint_support.h"

#include <dwmapi.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>

#include "../support/wine_fidelity.h"
#include "hook_engine.h"
#include "paint/kept_buffer.h"
#include "paint/menu_theme.h"
#include "paint/text_cache.h"
#include "tracking/view_events.h"

using namespace Frostvane;

namespace {

// Zero means off, since no running thread has that id. There is one slot for each kind of
// steering, so two objects of the same kind must not be alive together: the second takes the slot
// over, and the end of either clears it.
std::atomic<DWORD> dpiThread{0};
std::atomic<int> steeredDpi{96};
std::atomic<DWORD> noMenuThemeThread{0};
std::atomic<DWORD> noPaintBufferThread{0};
std::atomic<DWORD> noGdiplusThread{0};
std::atomic<DWORD> patBltInsideFillThread{0};
std::atomic<HDC> patBltInsideFillDc{nullptr};
std::atomic<BOOL> patBltInsideFillResult{FALSE};
std::atomic<DWORD> backdropThread{0};
std::atomic<HWND> backdropWindow{nullptr};
std::atomic<int> backdropCount{0};

// One entry for each opening, not for each handle value, so the same handle can appear several
// times.
struct LoggedTheme {
    HTHEME theme;
    DWORD thread;
    bool closed;
};
// Guards loggedThemes, which detours on any thread may change. loggedBuffers has no lock: only the
// thread named in bufferLogThread appends to it, and that thread should be the one to read it.
SRWLOCK logLock = SRWLOCK_INIT;
std::atomic<bool> loggingThemes{false};
std::vector<LoggedTheme> loggedThemes;
std::atomic<DWORD> bufferLogThread{0};
std::vector<RECT> loggedBuffers;

bool OnThread(const std::atomic<DWORD>& thread) {
    return thread.load() == GetCurrentThreadId();
}

// Trampolines filled in by Steer. A detour must go on through these, because calling the function
// by its ordinary name would enter the detour again.
decltype(&GetDeviceCaps) originalGetDeviceCaps;
decltype(&OpenThemeData) originalOpenThemeData;
decltype(&BeginBufferedPaint) originalBeginBufferedPaint;
decltype(&CreateDIBSection) originalCreateDibSection;
decltype(&GdiAlphaBlend) originalAlphaBlend;
decltype(&CloseThemeData) originalCloseThemeData;
decltype(&DwmExtendFrameIntoClientArea) originalExtendFrame;
decltype(&DwmSetWindowAttribute) originalSetWindowAttribute;
using CreateFromHdcFn = Gdiplus::GpStatus(WINGDIPAPI*)(HDC, Gdiplus::GpGraphics**);
CreateFromHdcFn originalCreateFromHdc;
using FillRectangleFn = Gdiplus::GpStatus(WINGDIPAPI*)(Gdiplus::GpGraphics*, Gdiplus::GpBrush*, INT,
                                                       INT, INT, INT);
FillRectangleFn originalFillRectangle;

int WINAPI SteeredGetDeviceCaps(HDC dc, int index) {
    if (index == LOGPIXELSY && OnThread(dpiThread)) {
        return steeredDpi.load();
    }
    return originalGetDeviceCaps(dc, index);
}

// The class list is compared whole and case-sensitively, so a list such as "Menu;Button" is
// neither refused nor logged. A refused opening returns before the log and leaves no entry.
HTHEME WINAPI SteeredOpenThemeData(HWND window, LPCWSTR classes) {
    if (OnThread(noMenuThemeThread) && classes && wcscmp(classes, L"Menu") == 0) {
        return nullptr;
    }
    HTHEME theme = originalOpenThemeData(window, classes);
    if (theme && loggingThemes.load() && classes && wcscmp(classes, L"Menu") == 0) {
        AcquireSRWLockExclusive(&logLock);
        loggedThemes.push_back({theme, GetCurrentThreadId(), false});
        ReleaseSRWLockExclusive(&logLock);
    }
    return theme;
}

// The entry is marked before the real close. Once the handle is closed, another thread could be
// given the same value and log it, and the search from the newest end would then mark that opening
// instead. Handles that were not logged match nothing and are simply closed.
HRESULT WINAPI LoggedCloseThemeData(HTHEME theme) {
    if (loggingThemes.load()) {
        AcquireSRWLockExclusive(&logLock);
        // Handles are reused: the latest opening of this one is the one closed.
        for (auto entry = loggedThemes.rbegin(); entry != loggedThemes.rend(); ++entry) {
            if (entry->theme == theme && !entry->closed) {
                entry->closed = true;
                break;
            }
        }
        ReleaseSRWLockExclusive(&logLock);
    }
    return originalCloseThemeData(theme);
}

HPAINTBUFFER WINAPI SteeredBeginBufferedPaint(HDC target, const RECT* rect, BP_BUFFERFORMAT format,
                                              BP_PAINTPARAMS* params, HDC* dc) {
    if (OnThread(noPaintBufferThread)) {
        if (dc) {
            *dc = nullptr;
        }
        return nullptr;
    }
    return originalBeginBufferedPaint(target, rect, format, params, dc);
}

HBITMAP WINAPI SteeredCreateDibSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                       HANDLE section, DWORD offset) {
    // Shares its switch with BeginBufferedPaint so that both ways to a buffer fail together. This
    // refuses every DIB section the thread asks for, so a test must make its own before the
    // steering starts.
    if (OnThread(noPaintBufferThread)) {
        if (bits) {
            *bits = nullptr;
        }
        return nullptr;
    }
    return originalCreateDibSection(dc, info, usage, bits, section, offset);
}

BOOL WINAPI LoggedAlphaBlend(HDC target, int x, int y, int width, int height, HDC source,
                             int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                             BLENDFUNCTION blend) {
    if (OnThread(bufferLogThread)) {
        // Turns origin and size into edges: x 10, y 20, width 30, height 5 become {10, 20, 40,
        // 25}. The entry is made whether or not the blend then succeeds.
        loggedBuffers.push_back(RECT{x, y, x + width, y + height});
    }
    return originalAlphaBlend(target, x, y, width, height, source, sourceX, sourceY, sourceWidth,
                              sourceHeight, blend);
}

Gdiplus::GpStatus WINGDIPAPI SteeredCreateFromHdc(HDC dc, Gdiplus::GpGraphics** graphics) {
    if (OnThread(noGdiplusThread)) {
        return Gdiplus::GdiplusNotInitialized;
    }
    return originalCreateFromHdc(dc, graphics);
}

Gdiplus::GpStatus WINGDIPAPI SteeredFillRectangle(Gdiplus::GpGraphics* graphics,
                                                  Gdiplus::GpBrush* brush, INT x, INT y, INT width,
                                                  INT height) {
    // The PatBlt runs on the same thread in the middle of the caller's fill, and the fill still
    // follows. Each fill overwrites the result, so the last one counts.
    if (OnThread(patBltInsideFillThread)) {
        patBltInsideFillResult = ::PatBlt(patBltInsideFillDc.load(), 0, 0, 2, 2, PATCOPY);
    }
    return originalFillRectangle(graphics, brush, x, y, width, height);
}

// Both recorders share this counter, so one frame extension and two attribute calls give 3. Calls
// are counted before they are made, failed ones included.
void NoteBackdrop(HWND window) {
    if (OnThread(backdropThread) && window == backdropWindow.load()) {
        ++backdropCount;
    }
}

HRESULT WINAPI RecordExtendFrame(HWND window, const MARGINS* margins) {
    NoteBackdrop(window);
    return originalExtendFrame(window, margins);
}

HRESULT WINAPI RecordSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    NoteBackdrop(window);
    return originalSetWindowAttribute(window, attribute, value, size);
}

// Fn is deduced from the detour and from the trampoline pointer, so a mismatch between the two
// does not compile. A module loaded here is not released, which keeps the hooked code mapped. The
// hook is only created, not yet enabled.
template <typename Fn>
bool Steer(const wchar_t* module, const char* name, Fn* detour, Fn** original) {
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) {
        handle = LoadLibraryW(module);
    }
    void* target = handle ? reinterpret_cast<void*>(GetProcAddress(handle, name)) : nullptr;
    void* trampoline = nullptr;
    if (!target || MH_CreateHook(target, reinterpret_cast<void*>(detour), &trampoline) != MH_OK) {
        fprintf(stderr, "cannot hook %s\n", name);
        return false;
    }
    *original = reinterpret_cast<Fn*>(trampoline);
    return true;
}

}  // namespace

// MinHook refuses a second initialisation, so a second call returns false.
bool InstallPaintTestHooks() {
    if (MH_Initialize() != MH_OK) {
        return false;
    }
    OnLastViewGone(ReleaseThreadMenuTheme);  // as start-up wires it
    for (int index = 0; index < HookCount; ++index) {
        HookEntry& row = HookTable[index];
        if (MH_CreateHook(row.target, row.detour, &row.trampoline) != MH_OK) {
            fprintf(stderr, "cannot hook row %d\n", index);
            return false;
        }
        row.created = true;
    }
    // The chain stops at the first failure. MinHook also refuses a second hook on one target, so a
    // function steered here must not be a row of the table as well.
    const bool steering =
        Steer(L"gdi32.dll", "GetDeviceCaps", SteeredGetDeviceCaps, &originalGetDeviceCaps) &&
        Steer(L"uxtheme.dll", "OpenThemeData", SteeredOpenThemeData, &originalOpenThemeData) &&
        Steer(L"uxtheme.dll", "CloseThemeData", LoggedCloseThemeData, &originalCloseThemeData) &&
        Steer(L"uxtheme.dll", "BeginBufferedPaint", SteeredBeginBufferedPaint,
              &originalBeginBufferedPaint) &&
        Steer(L"gdi32.dll", "CreateDIBSection", SteeredCreateDibSection,
              &originalCreateDibSection) &&
        Steer(L"gdi32.dll", "GdiAlphaBlend", LoggedAlphaBlend, &originalAlphaBlend) &&
        Steer(L"gdiplus.dll", "GdipCreateFromHDC", SteeredCreateFromHdc, &originalCreateFromHdc) &&
        Steer(L"gdiplus.dll", "GdipFillRectangleI", SteeredFillRectangle, &originalFillRectangle) &&
        Steer(L"dwmapi.dll", "DwmExtendFrameIntoClientArea", RecordExtendFrame,
              &originalExtendFrame) &&
        Steer(L"dwmapi.dll", "DwmSetWindowAttribute", RecordSetWindowAttribute,
              &originalSetWindowAttribute);
    // Enabling comes last and all at once, so no detour can run before its trampoline is filled
    // in.
    return steering && MH_EnableHook(MH_ALL_HOOKS) == MH_OK;
}

// Resets whatever the thread's record held, then adds a single view. The destructor erases the
// whole record, so two of these must not overlap on one thread.
FolderThread::FolderThread(const wchar_t* location) {
    FolderWindowRecord* thread = FolderWindowMap.FindOrCreate(GetCurrentThreadId());
    *thread = FolderWindowRecord{};
    record_ = thread->Add();
    record_->SetLocation(location);
}

FolderThread::~FolderThread() {
    FolderWindowMap.Erase(GetCurrentThreadId());
}

// The opening passes through the steered OpenThemeData, so get() can be null and the destructor
// has to check for it.
NamedTheme::NamedTheme(const wchar_t* wineClass, const wchar_t* name)
    : theme_(OpenThemeData(nullptr, wineClass)) {
    if (theme_) {
        FidelityNameTheme(theme_, name);
    }
}

NamedTheme::~NamedTheme() {
    if (theme_) {
        FidelityNameTheme(theme_, nullptr);
        CloseThemeData(theme_);
    }
}

SteerDpi::SteerDpi(int dpi) {
    steeredDpi = dpi;
    dpiThread = GetCurrentThreadId();
}
SteerDpi::~SteerDpi() {
    dpiThread = 0;
}
SteerNoMenuTheme::SteerNoMenuTheme() {
    // The theme is opened once per thread and kept: only a thread that opens it afresh
    // meets the failure; and only text that is drawn afresh needs one.
    ReleaseThreadMenuTheme();
    FlushTextCache();
    noMenuThemeThread = GetCurrentThreadId();
}
SteerNoMenuTheme::~SteerNoMenuTheme() {
    noMenuThemeThread = 0;
}
SteerNoPaintBuffer::SteerNoPaintBuffer() {
    // The buffer is kept per thread: only a thread that makes one afresh meets the failure.
    ReleaseThreadKeptBuffer();
    noPaintBufferThread = GetCurrentThreadId();
}
SteerNoPaintBuffer::~SteerNoPaintBuffer() {
    noPaintBufferThread = 0;
}
SteerNoGdiplus::SteerNoGdiplus() {
    noGdiplusThread = GetCurrentThreadId();
}
SteerNoGdiplus::~SteerNoGdiplus() {
    noGdiplusThread = 0;
}

// The DC must stay valid while the object lives. The result starts as FALSE, so TRUE shows both
// that a fill ran on this thread and that its PatBlt succeeded.
SteerPatBltInsideFill::SteerPatBltInsideFill(HDC dc) {
    patBltInsideFillDc = dc;
    patBltInsideFillResult = FALSE;
    patBltInsideFillThread = GetCurrentThreadId();
}
SteerPatBltInsideFill::~SteerPatBltInsideFill() {
    patBltInsideFillThread = 0;
}
BOOL SteerPatBltInsideFill::result() const {
    return patBltInsideFillResult.load();
}

// The list is emptied before logging starts, so indexes count from this object's first opening.
MenuThemeLog::MenuThemeLog() {
    AcquireSRWLockExclusive(&logLock);
    loggedThemes.clear();
    ReleaseSRWLockExclusive(&logLock);
    loggingThemes = true;
}
MenuThemeLog::~MenuThemeLog() {
    loggingThemes = false;
}
int MenuThemeLog::OpenedBy(DWORD thread) const {
    AcquireSRWLockExclusive(&logLock);
    int opened = 0;
    for (const LoggedTheme& entry : loggedThemes) {
        opened += entry.thread == thread;
    }
    ReleaseSRWLockExclusive(&logLock);
    return opened;
}
int MenuThemeLog::StillOpen() const {
    AcquireSRWLockExclusive(&logLock);
    int open = 0;
    for (const LoggedTheme& entry : loggedThemes) {
        open += !entry.closed;
    }
    ReleaseSRWLockExclusive(&logLock);
    return open;
}
bool MenuThemeLog::Closed(DWORD thread, int index) const {
    AcquireSRWLockExclusive(&logLock);
    bool closed = false;
    for (const LoggedTheme& entry : loggedThemes) {
        // The index drops only on entries of the wanted thread. With openings by A, B, A and index
        // 1 for A, the first entry lowers it to 0, B's is skipped and the third is the answer. An
        // index past the end gives false, just like a theme still open.
        if (entry.thread == thread && index-- == 0) {
            closed = entry.closed;
            break;
        }
    }
    ReleaseSRWLockExclusive(&logLock);
    return closed;
}

BufferLog::BufferLog() {
    loggedBuffers.clear();
    bufferLogThread = GetCurrentThreadId();
}
BufferLog::~BufferLog() {
    bufferLogThread = 0;
}
std::vector<RECT> BufferLog::Rects() const {
    return loggedBuffers;
}

BackdropCalls::BackdropCalls(HWND window) {
    backdropWindow = window;
    backdropCount = 0;
    backdropThread = GetCurrentThreadId();
}
BackdropCalls::~BackdropCalls() {
    backdropThread = 0;
}
int BackdropCalls::count() const {
    return backdropCount.load();
}
// Clears the count only; the window and thread stay watched.
void BackdropCalls::Reset() {
    backdropCount = 0;
}

// Swaps the pointer in the table and leaves the hook itself alone. Unlike the steering objects
// this affects all threads. Fakes on the same row must end in reverse order, or an outdated
// pointer is put back.
FakeUnhooked::FakeUnhooked(HookIndex row, void* fake)
    : row_(row), original_(HookTable[row].trampoline) {
    // Text kept from the real function's drawings is not what the fake would draw.
    FlushTextCache();
    HookTable[row].trampoline = fake;
}
FakeUnhooked::~FakeUnhooked() {
    // Drops text drawn by the fake, so that it is not served once the real function is back.
    FlushTextCache();
    HookTable[row_].trampoline = original_;
}

// Compares up to the shorter of the two, so a difference in size does not show in the count.
int DifferingPixels(const Dib& a, const Dib& b) {
    const auto left = a.Pixels();
    const auto right = b.Pixels();
    int differing = 0;
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        differing += left[i] != right[i];
    }
    return differing;
}

int CountPixels(const std::vector<bool>& mask) {
    int count = 0;
    for (bool pixel : mask) {
        count += pixel;
    }
    return count;
}

// One-sided: extra pixels in `those` go unnoticed, so a full comparison needs a second call with
// the masks swapped. The width must not be zero, `those` must be at least as large as `these`, and
// `first` is written only when the result is above zero.
int UnmatchedPixels(const std::vector<bool>& these, const std::vector<bool>& those, int width,
                    POINT* first) {
    const int height = static_cast<int>(these.size()) / width;
    int unmatched = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!these[y * width + x]) {
                continue;
            }
            bool close = false;
            for (int ny = y - 1; ny <= y + 1 && !close; ++ny) {
                for (int nx = x - 1; nx <= x + 1 && !close; ++nx) {
                    // The bounds are tested before the index is used. With width 10, the
                    // right-hand neighbour of (9, 0) would be index 10, which is really pixel (0,
                    // 1).
                    close =
                        nx >= 0 && ny >= 0 && nx < width && ny < height && those[ny * width + nx];
                }
            }
            // The counter rises only for unmatched pixels, and its old value is 0 just once, so
            // `first` keeps the topmost one, leftmost in its row.
            if (!close && unmatched++ == 0) {
                *first = POINT{x, y};
            }
        }
    }
    return unmatched;
}
