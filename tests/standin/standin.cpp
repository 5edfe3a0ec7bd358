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
#include "folder_window.h"
#include "log.h"
#include "options.h"
#include "resources.h"
#include "wine_fidelity.h"

namespace {

const wchar_t kUsage[] =
    L"usage: explorer.exe [--open LOCATION]... [--escape INDEX]... [--config INDEX=FILE]...\n"
    L"  [--sequential] [--no-bho] [--paints N] [--hold MS] [--terminate-after MS] [--items N]\n"
    L"  [--size WxH]\n"
    L"  [--frames DIR] [--log FILE]\n"
    L"  [--soak THREADS WINDOWS] [--bench-repaints N] [--idle-threads N]\n"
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

// The directory of the registered server of `clsid`, from its InProcServer32 key.
std::wstring ServerDirectory(const wchar_t* clsid) {
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InProcServer32";
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                     &size) != ERROR_SUCCESS) {
        return L"";
    }
    std::wstring directory = path;
    const size_t slash = directory.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : directory.substr(0, slash);
}

// Gives `path` the present time as its last write, as an editor saving it would. A copy keeps
// its source's time, and two sources written in the same instant would look like one file
// never changed to Wine's INI cache, which reloads a file only when that time moves.
bool StampWrittenNow(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const BOOL stamped = SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
    return stamped != FALSE;
}

// Puts `file` in place of config.ini beside every registered browser helper object ("-"
// removes it), as a user editing the settings between two windows.
void ReplaceConfig(const std::wstring& file) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
                      L"Objects",
                      0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        DWORD length = 64;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::wstring target = ServerDirectory(name) + L"\\config.ini";
        const BOOL done = file == L"-" ? DeleteFileW(target.c_str())
                                       : CopyFileW(file.c_str(), target.c_str(), FALSE) &&
                                             StampWrittenNow(target);
        LogLine(L"config %ls <- %ls done=%d", target.c_str(), file.c_str(), done ? 1 : 0);
    }
    RegCloseKey(key);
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

bool SoakWindow(const StandinOptions& options, int index, int i) {
    static const wchar_t* const places[] = {L"C:\\users\\Public", L"C:\\windows",
                                            L"::{26EE0668-A00A-44D7-9371-BEB064C98683}"};
    FolderWindow window(index, places[i % 3], options);
    if (!window.Open(false)) {
        return false;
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
        job->failures += SoakWindow(options, base + 90000 + i, i) ? 0 : 1;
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
    LogLine(L"soak before %ls", before.Describe().c_str());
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
         wait < 40 && (after.gdiObjects != before.gdiObjects || after.windows != before.windows ||
                       after.handles != before.handles);
         ++wait) {
        Sleep(500);
        after = MeasureResources();
    }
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
    LogLine(L"soak after %ls", after.Describe().c_str());
    // For the record: what the ended threads left (Wine keeps some objects per thread).
    LogLine(L"soak exited %ls", MeasureResources().Describe().c_str());
    return failures == 0 ? 0 : 5;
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

    const int result = options.soakThreads > 0 ? RunSoak(options) : RunWindows(options);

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
