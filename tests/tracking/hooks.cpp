/*
 * Wraps the composition and DWM entry points so that a call is first written down as a line of
 * text and then passed on to the real function, and enables the project's own detours row by row.
 * What is recorded depends on loggingThread, which a BackdropLog sets to its own thread; calls
 * from other threads go through unrecorded. The lines and windows are shared by all BackdropLog
 * objects under one mutex, so constructing a second log empties the first, and destroying either
 * stops the recording for both. Until HookBackdropCalls has succeeded, a log can be relied on only
 * for Note() lines.
 */
#include "hooks.h"

#include <dwmapi.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "backdrop/backdrop.h"
#include "hook_engine.h"

using namespace Frostvane;

namespace {

std::mutex logMutex;
// 0 means that nobody records: no running thread has that id, so the checks in LogWindow and Log
// turn every caller away. Atomic because those checks read it before taking the mutex.
std::atomic<DWORD> loggingThread{0};
std::vector<std::string> lines;
std::vector<HWND> windows;

void LogWindow(HWND window) {
    if (GetCurrentThreadId() != loggingThread.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(logMutex);
    if (std::find(windows.begin(), windows.end(), window) == windows.end()) {
        windows.push_back(window);
    }
}

void Log(const char* format, ...) {
    if (GetCurrentThreadId() != loggingThread.load()) {
        return;
    }
    // A line is cut at 127 characters, the last byte being the terminator.
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex);
    lines.emplace_back(text);
}

bool EngineReady() {
    // Runs once per process; a failed start is remembered and not tried again.
    static const bool ready = [] {
        const MH_STATUS status = MH_Initialize();
        return status == MH_OK || status == MH_ERROR_ALREADY_INITIALIZED;
    }();
    return ready;
}

bool Hook(void* target, void* detour, void** original) {
    return MH_CreateHook(target, detour, original) == MH_OK && MH_EnableHook(target) == MH_OK;
}

SetWindowCompositionAttributeFn originalComposition;
decltype(&DwmSetWindowAttribute) originalSetAttribute;
decltype(&DwmExtendFrameIntoClientArea) originalExtend;
decltype(&DwmEnableBlurBehindWindow) originalBlur;
decltype(&DwmFlush) originalFlush;

BOOL WINAPI RecordComposition(HWND window, CompositionAttributeData* data) {
    LogWindow(window);
    // The size is compared before the cast, so data of another length is never read as an
    // AccentPolicy. Null data is logged as "composition 0 0" and still passed on.
    if (data && data->attribute == 19 && data->dataSize == sizeof(AccentPolicy)) {
        const auto* policy = static_cast<const AccentPolicy*>(data->data);
        Log("accent %u %u %08x %u", policy->accentState, policy->accentFlags, policy->gradientColor,
            policy->animationId);
    } else {
        Log("composition %u %u", data ? data->attribute : 0u, data ? data->dataSize : 0u);
    }
    return originalComposition(window, data);
}

HRESULT WINAPI RecordSetAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    LogWindow(window);
    // Only a four-byte value is read, as eight hex digits: attribute 38 set to 3 gives "attribute
    // 38 00000003". For other sizes just the size is noted.
    if (size == 4) {
        Log("attribute %lu %08lx", attribute, *static_cast<const DWORD*>(value));
    } else {
        Log("attribute %lu size %lu", attribute, size);
    }
    return originalSetAttribute(window, attribute, value, size);
}

HRESULT WINAPI RecordExtend(HWND window, const MARGINS* margins) {
    LogWindow(window);
    // The order is left, right, top, bottom, so "extend 0 0 500 0" is a top margin of 500.
    Log("extend %d %d %d %d", margins->cxLeftWidth, margins->cxRightWidth, margins->cyTopHeight,
        margins->cyBottomHeight);
    return originalExtend(window, margins);
}

HRESULT WINAPI RecordBlur(HWND window, const DWM_BLURBEHIND* blur) {
    LogWindow(window);
    Log("blur %lu %d %p %d", blur->dwFlags, blur->fEnable, static_cast<void*>(blur->hRgnBlur),
        blur->fTransitionOnMaximized);
    return originalBlur(window, blur);
}

HRESULT WINAPI RecordFlush() {
    Log("flush");
    return originalFlush();
}

template <typename Fn>
void* Address(Fn* function) {
    return reinterpret_cast<void*>(function);
}

template <typename Fn>
void** Slot(Fn** original) {
    return reinterpret_cast<void**>(original);
}

}  // namespace

bool HookRows(std::initializer_list<HookIndex> rows) {
    if (!EngineReady()) {
        return false;
    }
    for (HookIndex index : rows) {
        HookEntry& row = HookTable[index];
        // Already hooked by an earlier call, so tests may ask for overlapping sets of rows.
        if (row.trampoline) {
            continue;
        }
        void* trampoline = nullptr;
        if (!Hook(row.target, row.detour, &trampoline)) {
            return false;
        }
        row.trampoline = trampoline;
    }
    return true;
}

bool HookBackdropCalls() {
    static const bool hooked = [] {
        if (!EngineReady() || !SetWindowCompositionAttributePtr()) {
            return false;
        }
        return Hook(Address(SetWindowCompositionAttributePtr()), Address(RecordComposition),
                    Slot(&originalComposition)) &&
               Hook(Address(DwmSetWindowAttribute), Address(RecordSetAttribute),
                    Slot(&originalSetAttribute)) &&
               Hook(Address(DwmExtendFrameIntoClientArea), Address(RecordExtend),
                    Slot(&originalExtend)) &&
               Hook(Address(DwmEnableBlurBehindWindow), Address(RecordBlur), Slot(&originalBlur)) &&
               Hook(Address(DwmFlush), Address(RecordFlush), Slot(&originalFlush));
    }();
    return hooked;
}

BackdropLog::BackdropLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    loggingThread = GetCurrentThreadId();
    lines.clear();
    windows.clear();
}

BackdropLog::~BackdropLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    loggingThread = 0;
    lines.clear();
    windows.clear();
}

std::vector<std::string> BackdropLog::Take() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::vector<std::string> taken;
    // The swap hands over the lines and empties the log in one step. The windows are cleared with
    // them, so Windows() has to be called before Take().
    taken.swap(lines);
    windows.clear();
    return taken;
}

std::vector<HWND> BackdropLog::Windows() {
    std::lock_guard<std::mutex> lock(logMutex);
    return windows;
}

void BackdropLog::Note(const std::string& line) {
    // Passed as an argument, not as the format, so a percent sign in the line stays as it is. A
    // note from a thread that isn't recording is dropped.
    Log("%s", line.c_str());
}
