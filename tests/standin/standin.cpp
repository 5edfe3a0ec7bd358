// A stand-in for explorer.exe: it opens folder windows the way Explorer does, each on a UI
// thread of its own, creates the registered browser helper objects on that thread and hands
// each a browser of its own, then paints, logs what it saw and saves its frames.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "backdrop_log.h"
#include "config_file.h"
#include "live_state.h"
#include "handle_origins.h"
#include "theme_count.h"
#include "folder_window.h"
#include "log.h"
#include "options.h"
#include "resources.h"
#include "process_memory.h"
#include "wine_fidelity.h"

namespace {

const wchar_t kUsage[] =
    L"usage: explorer.exe [--open LOCATION]... [--escape INDEX]... [--config INDEX=FILE]...\n"
    L"  [--sequential] [--no-bho] [--paints N] [--hold MS] [--terminate-after MS] [--items N]\n"
    L"  [--size WxH] [--frames DIR] [--log FILE] [--tabs STEPS] [--change-at-view CHANGE]\n"
    L"  [--soak THREADS WINDOWS] [--bench-repaints N] [--idle-threads N] [--reuse-threads N]\n"
    L"Opens one folder window per --open (the Control Panel is\n"
    L"  ::{26EE0668-A00A-44D7-9371-BEB064C98683}); windows are numbered from 0.\n";

// Functions whose first bytes show whether something hooked them in this process.
struct WatchedEntry {
    const wchar_t* module;
    const char* name;
    unsigned char bytes[16];
};
WatchedEntry watched[] = {
    {L"user32.dll", "CreateWindowExW", {}},
    {L"user32.dll", "FillRect", {}},
    {L"user32.dll", "DrawTextW", {}},
    {L"gdi32.dll", "ExtTextOutW", {}},
    {L"gdi32.dll", "PatBlt", {}},
    {L"uxtheme.dll", "GetThemeColor", {}},
    {L"uxtheme.dll", "DrawThemeTextEx", {}},
    {L"uxtheme.dll", "DrawThemeBackgroundEx", {}},
};

const unsigned char* EntryOf(const WatchedEntry& entry) {
    HMODULE module = LoadLibraryW(entry.module);
    return module ? reinterpret_cast<const unsigned char*>(GetProcAddress(module, entry.name))
                  : nullptr;
}

void RememberEntries() {
    for (WatchedEntry& entry : watched) {
        if (const unsigned char* code = EntryOf(entry)) {
            std::memcpy(entry.bytes, code, sizeof(entry.bytes));
        }
    }
}

void LogEntries() {
    for (const WatchedEntry& entry : watched) {
        const unsigned char* code = EntryOf(entry);
        const bool changed = code && std::memcmp(entry.bytes, code, sizeof(entry.bytes)) != 0;
        LogLine(L"entry %hs changed=%d", entry.name, changed ? 1 : 0);
    }
}

struct WindowJob {
    int index = 0;
    std::wstring location;
    bool escape = false;
    const StandinOptions* options = nullptr;
    HANDLE opened = nullptr;      // set once the view exists (or the opening failed)
    HANDLE painted = nullptr;     // set once the paints are done and logged
    HANDLE allPainted = nullptr;  // set by the main thread; null in sequential mode
    bool ok = false;
};

void WaitPumping(HANDLE event) {
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1) {
            return;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void HoldPumping(int ms) {
    const ULONGLONG end = GetTickCount64() + ULONGLONG(ms);
    while (GetTickCount64() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(end - GetTickCount64()), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

DWORD WINAPI WindowThread(LPVOID parameter) {
    auto* job = static_cast<WindowJob*>(parameter);
    const StandinOptions& options = *job->options;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        auto found = options.configBefore.find(job->index);
        if (found != options.configBefore.end()) {
            ReplaceConfig(found->second);
        }
        FolderWindow window(job->index, job->location, options);
        job->ok = window.Open(job->escape);
        LogLine(L"opened window=%d ok=%d create-us=%.1f", job->index, job->ok ? 1 : 0,
                window.CreateMicroseconds());
        SetEvent(job->opened);
        if (options.terminateAfterMs >= 0) {
            // A crash in the first window: the hooks are in, nothing unloads cleanly.
            HoldPumping(options.terminateAfterMs);
            LogEntries();
            LogLine(L"terminated window=%d after-ms=%d", job->index, options.terminateAfterMs);
            TerminateProcess(GetCurrentProcess(), 77);
        }
        if (job->ok) {
            window.Paint(options.paints);
            if (options.benchRepaints > 0) {
                const double us = window.TimeViewRepaints(options.benchRepaints);
                LogLine(L"bench window=%d repaints=%d total-us=%.1f per-repaint-us=%.2f",
                        job->index, options.benchRepaints, us, us / options.benchRepaints);
            }
            if (options.benchScroll > 0) {
                const double us = window.TimeViewRepaints(options.benchScroll, options.items / 2);
                LogLine(L"bench-scroll window=%d repaints=%d per-repaint-us=%.2f", job->index,
                        options.benchScroll, us / options.benchScroll);
            }
            if (options.benchNew > 0) {
                const double us = window.TimeViewRepaints(options.benchNew, options.items);
                LogLine(L"bench-new window=%d repaints=%d per-repaint-us=%.2f private-bytes=%llu",
                        job->index, options.benchNew, us / options.benchNew,
                        CommittedPrivateBytes());
            }
            window.LogState();
            if (!options.framesDir.empty()) {
                window.SaveFrames(options.framesDir);
            }
        }
        SetEvent(job->painted);
        if (job->allPainted) {
            WaitPumping(job->allPainted);
        }
        if (options.holdMs > 0) {
            HoldPumping(options.holdMs);
        }
        window.Close();
    }
    CoUninitialize();
    return 0;
}

// One step of a tab script: its letter, its tab and, for a navigation, the new location.
struct TabStep {
    wchar_t op = 0;
    int tab = -1;
    int target = -1;
};

bool ParseTabStep(const std::wstring& text, size_t locations, TabStep& step) {
    if (text.size() < 2 || !wcschr(L"obscn", text[0])) {
        return false;
    }
    step.op = text[0];
    wchar_t* end = nullptr;
    step.tab = int(wcstol(text.c_str() + 1, &end, 10));
    if (step.op == L'n') {
        if (*end != L'=') {
            return false;
        }
        step.target = int(wcstol(end + 1, &end, 10));
    }
    return *end == 0 && step.tab >= 0 && size_t(step.tab) < locations &&
           (step.op != L'n' || (step.target >= 0 && size_t(step.target) < locations));
}

// One step of a tab script that opens, selects, closes or navigates a tab; false on a step
// that cannot be made.
bool RunTabStep(const StandinOptions& options, size_t k, HWND frame,
                std::vector<std::unique_ptr<FolderWindow>>& tabs, int& shown) {
    bool ok = true;
    TabStep step;
    if (!ParseTabStep(options.tabSteps[k], tabs.size(), step)) {
        LogLine(L"error tab step %ls", options.tabSteps[k].c_str());
        return false;
    }
    std::unique_ptr<FolderWindow>& tab = tabs[step.tab];
    if ((step.op == L'o' || step.op == L'b') != !tab) {
        LogLine(L"error tab step %ls: tab %d is %ls", options.tabSteps[k].c_str(), step.tab,
                tab ? L"open" : L"closed");
        return false;
    }
    switch (step.op) {
        case L'o':
        case L'b':
            tab = std::make_unique<FolderWindow>(step.tab, options.locations[step.tab], options,
                                                 frame);
            ok = tab->Open(false);
            if (step.op == L'o' || shown < 0) {
                shown = step.tab;
            }
            break;
        case L's':
            shown = step.tab;
            break;
        case L'c':
            tab->Close();
            tab.reset();
            if (shown == step.tab) {
                shown = -1;
                for (size_t i = 0; i < tabs.size() && shown < 0; ++i) {
                    shown = tabs[i] ? int(i) : -1;
                }
            }
            break;
        case L'n':
            ok = tab->Navigate(options.locations[step.target]);
            break;
    }
    return ok;
}

// The tabs of one frame on the calling thread, driven by the script; each step is followed by
// a paint of every open tab, the one that was shown last.
bool RunTabScript(const StandinOptions& options) {
    const HWND frame = FolderWindow::CreateTabFrame(0, options);
    if (!frame) {
        return false;
    }
    std::vector<std::unique_ptr<FolderWindow>> tabs(options.locations.size());
    int shown = -1;
    bool ok = true;
    for (size_t k = 0; k < options.tabSteps.size() && ok; ++k) {
        // "!change": the desktop's state or the settings change under the open tabs.
        const bool live = options.tabSteps[k][0] == L'!';
        ok = live ? ApplyLiveChange(options.tabSteps[k].substr(1), {frame})
                  : RunTabStep(options, k, frame, tabs, shown);
        if (!ok) {
            if (live) {
                LogLine(L"error tab step %ls", options.tabSteps[k].c_str());
            }
            break;
        }
        std::wstring open;
        for (size_t i = 0; i < tabs.size(); ++i) {
            if (tabs[i]) {
                open += (open.empty() ? L"" : L",") + std::to_wstring(i);
            }
        }
        LogLine(L"tabstep step=%zu op=%ls ok=%d shown=%d open=%ls", k, options.tabSteps[k].c_str(),
                ok ? 1 : 0, shown, open.empty() ? L"-" : open.c_str());
        if (shown < 0) {
            continue;
        }
        // Every open tab in turn, the shown one last, so that the step's state is what stays.
        for (size_t i = 0; i <= tabs.size(); ++i) {
            const int t = i < tabs.size() ? int(i) : shown;
            if (!tabs[t] || (i < tabs.size() && t == shown)) {
                continue;
            }
            tabs[t]->Select();
            tabs[t]->Paint(options.paints);
            tabs[t]->LogState();
            if (!options.framesDir.empty()) {
                tabs[t]->SaveFrames(options.framesDir, L"-s" + std::to_wstring(k));
            }
        }
    }
    for (auto& tab : tabs) {
        if (tab) {
            tab->Close();
        }
    }
    DestroyWindow(frame);
    ForgetLoggedWindow(frame);
    RestoreLiveState();
    return ok;
}

DWORD WINAPI TabsThread(LPVOID parameter) {
    auto* options = static_cast<const StandinOptions*>(parameter);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool ok = RunTabScript(*options);
    CoUninitialize();
    return ok ? 0 : 4;
}

int RunTabs(const StandinOptions& options) {
    HANDLE thread =
        CreateThread(nullptr, 0, TabsThread, const_cast<StandinOptions*>(&options), 0, nullptr);
    if (!thread) {
        return 3;
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 4;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return int(code);
}

int RunWindows(const StandinOptions& options) {
    const size_t count = options.locations.size();
    std::vector<std::unique_ptr<WindowJob>> jobs;
    std::vector<HANDLE> threads;
    HANDLE allPainted = options.sequential ? nullptr : CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (size_t i = 0; i < count; ++i) {
        auto job = std::make_unique<WindowJob>();
        job->index = int(i);
        job->location = options.locations[i];
        for (int e : options.escapeWindows) {
            job->escape = job->escape || e == int(i);
        }
        job->options = &options;
        job->opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        job->painted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        job->allPainted = allPainted;
        HANDLE thread = CreateThread(nullptr, 0, WindowThread, job.get(), 0, nullptr);
        if (!thread) {
            LogLine(L"error window=%zu no thread", i);
            return 3;
        }
        // The next window opens once this one's view exists, or once it is gone.
        HANDLE waits[2] = {options.sequential ? thread : job->opened, thread};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        threads.push_back(thread);
        jobs.push_back(std::move(job));
    }
    for (auto& job : jobs) {
        WaitForSingleObject(job->painted, INFINITE);
    }
    if (allPainted) {
        SetEvent(allPainted);
    }
    bool ok = true;
    for (size_t i = 0; i < threads.size(); ++i) {
        WaitForSingleObject(threads[i], INFINITE);  // any number of windows
        CloseHandle(threads[i]);
        CloseHandle(jobs[i]->opened);
        CloseHandle(jobs[i]->painted);
        ok = ok && jobs[i]->ok;
    }
    if (allPainted) {
        CloseHandle(allPainted);
    }
    return ok ? 0 : 4;
}

// Soak: threads each opening, painting, resizing and closing folder windows. The objects of
// the process are counted while the threads are alive, after each has opened a first
// window (so that what lives as long as a thread or the process exists already) and again
// after all their windows: what Wine keeps per thread is the same in both counts.
struct SoakShared {
    const StandinOptions* options;
    HANDLE go;       // set by the main thread after the first count
    HANDLE release;  // set after the second count
    HANDLE* warmed;  // one per thread
    HANDLE* done;
};

constexpr int kSoakWarmUp = 30;  // windows per thread before the first count

struct SoakJob {
    SoakShared* shared;
    int thread;
    int windows;
    LONG failures = 0;
};

const wchar_t* const kSoakPlaces[] = {L"C:\\users\\Public", L"C:\\windows",
                                      L"::{26EE0668-A00A-44D7-9371-BEB064C98683}"};

// A window of two or three tabs, one of them the Control Panel: each opened, selected and
// painted, then closed in one of the orders that `i` picks.
bool SoakTabs(const StandinOptions& options, int index, int i) {
    static const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const int count = 2 + (i / 8) % 2;
    const HWND frame = FolderWindow::CreateTabFrame(index, options);
    if (!frame) {
        return false;
    }
    bool ok = true;
    std::vector<std::unique_ptr<FolderWindow>> tabs;
    for (int t = 0; t < count && ok; ++t) {
        tabs.push_back(
            std::make_unique<FolderWindow>(index + t, kSoakPlaces[(t + 2) % 3], options, frame));
        ok = tabs.back()->Open(false);
        tabs.back()->Select();
        tabs.back()->Paint(1);
    }
    for (int t = 0; t < count && ok; ++t) {
        tabs[t]->Select();
        tabs[t]->Paint(1);
    }
    for (int k = 0; k < 3; ++k) {
        const int t = orders[(i / 16) % 6][k];
        if (t < int(tabs.size())) {
            tabs[t]->Close();
        }
    }
    tabs.clear();
    DestroyWindow(frame);
    ForgetLoggedWindow(frame);
    return ok;
}

// `activate`: the window is activated within its thread once it is open, so that what a
// process's first activation keeps exists before the first count.
bool SoakWindow(const StandinOptions& options, int index, int i, bool activate = false) {
    if (i % 8 == 7) {
        return SoakTabs(options, index, i);
    }
    const wchar_t* const* places = kSoakPlaces;
    FolderWindow window(index, places[i % 3], options);
    if (!window.Open(false)) {
        return false;
    }
    if (activate) {
        window.ActivateWithinThread();
    }
    window.Paint(1);
    window.Resize(options.width + 40 * (i % 3), options.height + 30 * (i % 2));
    window.Paint(1);
    window.Close();
    return true;
}

DWORD WINAPI SoakThread(LPVOID parameter) {
    auto* job = static_cast<SoakJob*>(parameter);
    const StandinOptions& options = *job->shared->options;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int base = job->thread * 100000;
    // A first round: each place and size, several windows of this thread at once with the
    // other threads', so that caches which grow with concurrent paints have grown.
    for (int i = 0; i < kSoakWarmUp; ++i) {
        const bool activate = job->thread == 0 && i == 0;
        job->failures += SoakWindow(options, base + 90000 + i, i, activate) ? 0 : 1;
    }
    SetEvent(job->shared->warmed[job->thread]);
    WaitForSingleObject(job->shared->go, INFINITE);
    for (int i = 0; i < job->windows; ++i) {
        job->failures += SoakWindow(options, base + i, i) ? 0 : 1;
    }
    SetEvent(job->shared->done[job->thread]);
    WaitForSingleObject(job->shared->release, INFINITE);
    CoUninitialize();
    return 0;
}

int RunSoak(const StandinOptions& options) {
    const int threads = options.soakThreads;
    const int perThread = options.soakWindows / threads;
    std::vector<HANDLE> warmed(threads), done(threads), handles(threads);
    SoakShared shared{&options, CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr), warmed.data(), done.data()};
    std::vector<std::unique_ptr<SoakJob>> jobs;
    for (int t = 0; t < threads; ++t) {
        warmed[t] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        done[t] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        jobs.push_back(std::make_unique<SoakJob>(SoakJob{&shared, t, perThread}));
    }
    for (int t = 0; t < threads; ++t) {
        handles[t] = CreateThread(nullptr, 0, SoakThread, jobs[t].get(), 0, nullptr);
    }
    for (HANDLE event : warmed) {
        WaitForSingleObject(event, INFINITE);
    }
    // The first count makes what the counting itself needs; the second is the reference.
    MeasureResources();
    const ResourceCounts before = MeasureResources();
    const long themesBefore = OpenThemeCount();
    LogLine(L"soak before %ls themes=%ld", before.Describe().c_str(), themesBefore);
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceCounter(&start);
    SetEvent(shared.go);
    for (HANDLE event : done) {
        WaitForSingleObject(event, INFINITE);
    }
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    // Worker threads of the system's thread pool come and go on their own (an idle one ends
    // after a while): give a count that differs up to twenty seconds to settle.
    ResourceCounts after = MeasureResources();
    for (int wait = 0;
         wait < 40 &&
         (after.gdiObjects != before.gdiObjects || after.windows != before.windows ||
          after.handlesByType != before.handlesByType || OpenThemeCount() != themesBefore);
         ++wait) {
        Sleep(500);
        after = MeasureResources();
    }
    // Described while the threads that may hold them live.
    const std::wstring newObjects = DescribeNewGdiObjects(before, after);
    const std::wstring newHandles = DescribeNewHandles(before, after, HandleOrigin);
    SetEvent(shared.release);
    LONG failures = 0;
    for (int t = 0; t < threads; ++t) {
        WaitForSingleObject(handles[t], INFINITE);
        CloseHandle(handles[t]);
        CloseHandle(warmed[t]);
        CloseHandle(done[t]);
        failures += jobs[t]->failures;
    }
    CloseHandle(shared.go);
    CloseHandle(shared.release);
    LogLine(L"soak windows=%d threads=%d failures=%ld seconds=%.1f", perThread * threads, threads,
            failures, double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    LogLine(L"soak after %ls themes=%ld", after.Describe().c_str(), OpenThemeCount());
    LogLine(L"soak new-gdi %ls", newObjects.c_str());
    LogLine(L"soak new-handles %ls", newHandles.c_str());
    // For the record: what the ended threads left (Wine keeps some objects per thread).
    LogLine(L"soak exited %ls", MeasureResources().Describe().c_str());
    return failures == 0 ? 0 : 5;
}

// Thread-id reuse: a folder window's thread ends with its window open, and a later thread
// that gets the same id must be a thread like any other.
struct ReuseProbe {
    const StandinOptions* options;
    DWORD firstId = 0;
    bool opened = false;
    bool reused = false;
    bool layered = false;
    unsigned patBltAlpha = 0;
};

DWORD WINAPI AbandoningThread(LPVOID parameter) {
    auto* probe = static_cast<ReuseProbe*>(parameter);
    probe->firstId = GetCurrentThreadId();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    FolderWindow window(0, probe->options->locations[0], *probe->options);
    probe->opened = window.Open(false);
    window.Paint(1);
    window.LeaveWindowsToThreadEnd();
    CoUninitialize();
    return 0;
}

DWORD WINAPI ReusingThread(LPVOID parameter) {
    auto* probe = static_cast<ReuseProbe*>(parameter);
    if (GetCurrentThreadId() != probe->firstId) {
        return 0;
    }
    probe->reused = true;
    // An edit control made layered, or a PatBlt made translucent, would be a folder window's.
    const HWND parent = CreateWindowExW(0, L"Static", L"", WS_OVERLAPPED, 0, 0, 100, 40, nullptr,
                                        nullptr, nullptr, nullptr);
    const HWND edit = CreateWindowExW(0, L"Edit", L"x", WS_CHILD, 0, 0, 80, 20, parent, nullptr,
                                      nullptr, nullptr);
    probe->layered = edit && (GetWindowLongW(edit, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    PatBlt(dc, 0, 0, 8, 8, PATCOPY);
    GdiFlush();
    probe->patBltAlpha = static_cast<const uint32_t*>(bits)[9] >> 24;
    SelectObject(dc, oldBrush);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyWindow(parent);
    return 0;
}

int RunReuseProbe(const StandinOptions& options) {
    ReuseProbe probe{&options};
    HANDLE first = CreateThread(nullptr, 0, AbandoningThread, &probe, 0, nullptr);
    if (!first) {
        return 3;
    }
    WaitForSingleObject(first, INFINITE);
    CloseHandle(first);  // the id may be handed out again from here on
    int started = 0;
    while (probe.opened && !probe.reused && started < options.reuseThreads) {
        HANDLE thread = CreateThread(nullptr, 64 * 1024, ReusingThread, &probe,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) {
            break;
        }
        ++started;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    LogLine(L"reuse opened=%d reused=%d after=%d layered=%d patblt-alpha=%u", probe.opened ? 1 : 0,
            probe.reused ? 1 : 0, started, probe.layered ? 1 : 0, probe.patBltAlpha);
    return probe.opened ? 0 : 4;
}

DWORD WINAPI IdleThread(LPVOID stop) {
    WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    StandinOptions options;
    std::wstring error;
    if (!ParseOptions(argc, argv, options, error)) {
        fwprintf(stderr, L"explorer: %ls\n%ls", error.c_str(), kUsage);
        return 2;
    }
    if (!options.logPath.empty() && !OpenLog(options.logPath.c_str())) {
        fwprintf(stderr, L"explorer: cannot write %ls\n", options.logPath.c_str());
        return 2;
    }
    LogLine(L"standin pid=%lu windows=%zu", GetCurrentProcessId(), options.locations.size());
    // Before any object can be created: Wine completed, and the backdrop calls observed.
    if (!FidelityInstall()) {
        LogLine(L"error fidelity layer not loaded");
        return 3;
    }
    if (!InstallBackdropLog()) {
        LogLine(L"error backdrop log not installed");
        return 3;
    }
    if (!InstallThemeCount()) {
        LogLine(L"error theme count not installed");
        return 3;
    }
    // The soak names who opened each handle it finds new.
    if (options.soakThreads > 0 && !InstallHandleOrigins()) {
        LogLine(L"error handle origins not watched");
        return 3;
    }
    // From here on, a changed entry is the work of a browser helper object.
    RememberEntries();
    // Explorer has the text services loaded, as every Windows process with windows does.
    // (Under Wine, a GetModuleHandleW of a module that is not loaded searches the disk.)
    LoadLibraryW(L"msctf.dll");
    if (!RegisterFolderWindowClasses()) {
        LogLine(L"error window classes");
        return 3;
    }

    HANDLE stopIdle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> idle;
    for (int i = 0; i < options.idleThreads; ++i) {
        idle.push_back(CreateThread(nullptr, 64 * 1024, IdleThread, stopIdle,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    }

    const int result = options.liveToggles > 0     ? RunLiveSoak(options)
                       : options.soakThreads > 0   ? RunSoak(options)
                       : options.reuseThreads > 0  ? RunReuseProbe(options)
                       : !options.tabSteps.empty() ? RunTabs(options)
                                                   : RunWindows(options);
    // What a change of --change-at-view or of a script altered in the prefix goes back.
    RestoreLiveState();

    SetEvent(stopIdle);
    for (HANDLE thread : idle) {
        WaitForSingleObject(thread, INFINITE);  // more than WaitForMultipleObjects takes
        CloseHandle(thread);
    }
    CloseHandle(stopIdle);
    LogEntries();
    LogLine(L"done result=%d", result);
    CloseLog();
    return result;
}
