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
#include "windows_completion.h"
#include "wine_fidelity.h"

namespace {

const wchar_t kUsage[] =
    L"usage: explorer.exe [--open LOCATION]... [--escape INDEX]... [--config INDEX=FILE]...\n"
    L"  [--sequential] [--no-bho] [--paints N] [--hold MS] [--items N] [--size WxH]\n"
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
                                       : CopyFileW(file.c_str(), target.c_str(), FALSE);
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
    WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
    bool ok = true;
    for (size_t i = 0; i < threads.size(); ++i) {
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

// Soak: threads each opening, painting, resizing and closing folder windows.
struct SoakJob {
    const StandinOptions* options;
    int thread;
    int windows;
    LONG failures = 0;
};

DWORD WINAPI SoakThread(LPVOID parameter) {
    auto* job = static_cast<SoakJob*>(parameter);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static const wchar_t* const places[] = {L"C:\\users\\Public", L"C:\\windows",
                                            L"::{26EE0668-A00A-44D7-9371-BEB064C98683}"};
    for (int i = 0; i < job->windows; ++i) {
        const int index = job->thread * 100000 + i;
        FolderWindow window(index, places[i % 3], *job->options);
        if (!window.Open(false)) {
            job->failures++;
            continue;
        }
        window.Paint(1);
        window.Resize(job->options->width + 40 * (i % 3), job->options->height + 30 * (i % 2));
        window.Paint(1);
        window.Close();
    }
    CoUninitialize();
    return 0;
}

int RunSoak(const StandinOptions& options) {
    // One window first, so that what lives as long as the process (hooks, GDI+, theme data,
    // the black brush) exists before the first measure.
    {
        SoakJob warmUp{&options, 999, 3};
        HANDLE thread = CreateThread(nullptr, 0, SoakThread, &warmUp, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    const ResourceCounts before = MeasureResources();
    LogLine(L"soak before %ls", before.Describe().c_str());
    const int perThread = options.soakWindows / options.soakThreads;
    std::vector<std::unique_ptr<SoakJob>> jobs;
    std::vector<HANDLE> threads;
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceCounter(&start);
    for (int t = 0; t < options.soakThreads; ++t) {
        jobs.push_back(std::make_unique<SoakJob>(SoakJob{&options, t, perThread}));
        threads.push_back(CreateThread(nullptr, 0, SoakThread, jobs.back().get(), 0, nullptr));
    }
    WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    LONG failures = 0;
    for (size_t t = 0; t < threads.size(); ++t) {
        CloseHandle(threads[t]);
        failures += jobs[t]->failures;
    }
    const ResourceCounts after = MeasureResources();
    LogLine(L"soak windows=%d threads=%d failures=%ld seconds=%.1f",
            perThread * options.soakThreads, options.soakThreads, failures,
            double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    LogLine(L"soak after %ls", after.Describe().c_str());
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
    if (!InstallWindowsCompletion()) {
        LogLine(L"error Wine not completed");
        return 3;
    }
    if (!InstallBackdropLog()) {
        LogLine(L"error backdrop log not installed");
        return 3;
    }
    // From here on, a changed entry is the work of a browser helper object.
    RememberEntries();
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
