// Registry lookups per second on 1, 2, 4 and 8 threads, each finding its own record or none,
// with one or three folder views (tabs) per record, and the exclusion question the
// thread-wide detours ask; and the cost of a FillRect hooked with the engine against the
// unhooked call.
//
//     scripts/wine-run build/wine build/bench/tracking/tracking_bench.exe
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "hook/hook_table.h"
#include "hook_engine.h"
#include "paint/detours.h"
#include "paint/dpi_scaling.h"
#include "rendezvous.h"
#include "tracking/thread_registry.h"

using namespace Frostvane;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The CPU time the calling thread has used.
double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

struct LookupFigures {
    double perSecond;     // all threads together, by the wall clock
    double perCpuSecond;  // the sum of each thread's lookups per second of its own CPU time
};

// What each thread asks, again and again.
enum class Question { Find, IsExcludedThread };

// Half the threads (every thread when `allOwn`) own a record of `views` folder views (none
// when 0), the first of them the tab shown, none painting; the others own none. The CPU-time figure
// does not suffer when the machine is busy with other work: sharing a core costs wall time
// but not CPU time, whereas contention between the threads costs both.
LookupFigures LookupRate(int threads, int views, bool allOwn, Question question) {
    constexpr auto measureFor = std::chrono::milliseconds(300);
    struct alignas(64) Count {
        unsigned long long lookups = 0;
        double cpuSeconds = 0;
    };
    Rendezvous start(threads + 1);
    std::atomic<bool> stop{false};
    std::vector<Count> counts(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            const DWORD self = GetCurrentThreadId();
            if (views > 0 && (allOwn || i % 2 == 0)) {
                FolderWindowRecord* record = FolderWindowMap.FindOrCreate(self);
                for (int v = 0; v < views; ++v) {
                    FolderView* view = record->Add();
                    view->SetLocation(v == 1 ? L"::{26EE0668-A00A-44D7-9371-BEB064C98683}"
                                             : L"C:\\");
                    view->NoteTabShown(v == 0);
                }
            }
            start.ArriveAndWait();
            const double cpuStart = ThreadCpuSeconds();
            unsigned long long lookups = 0;
            unsigned long long found = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (question == Question::Find) {
                    for (int k = 0; k < 256; ++k) {
                        found += FolderWindowMap.Find(GetCurrentThreadId()) != nullptr;
                    }
                } else {
                    for (int k = 0; k < 256; ++k) {
                        found += IsExcludedThread();
                    }
                }
                lookups += 256;
            }
            counts[i].cpuSeconds = ThreadCpuSeconds() - cpuStart;
            counts[i].lookups = lookups + (found > lookups);  // keeps `found` alive
            FolderWindowMap.Erase(self);
        });
    }
    start.ArriveAndWait();
    const auto began = Clock::now();
    std::this_thread::sleep_for(measureFor);
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double elapsed = Seconds(Clock::now() - began);
    LookupFigures figures{0, 0};
    for (const Count& count : counts) {
        figures.perSecond += static_cast<double>(count.lookups) / elapsed;
        if (count.cpuSeconds > 0) {
            figures.perCpuSecond += static_cast<double>(count.lookups) / count.cpuSeconds;
        }
    }
    return figures;
}

// The best of three runs: other work on the machine only ever takes lookups away.
LookupFigures BestLookupRate(int threads, int views, bool allOwn, Question question) {
    LookupFigures best{0, 0};
    for (int run = 0; run < 3; ++run) {
        const LookupFigures figures = LookupRate(threads, views, allOwn, question);
        best.perSecond = std::max(best.perSecond, figures.perSecond);
        best.perCpuSecond = std::max(best.perCpuSecond, figures.perCpuSecond);
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// FillRect

decltype(&FillRect) originalFillRect;

int WINAPI PassThroughFillRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept {
    return originalFillRect(dc, rect, brush);
}

struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    HBRUSH brush;
};

Canvas MakeCanvas() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 64;
    info.bmiHeader.biHeight = -64;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    Canvas canvas{};
    canvas.dc = CreateCompatibleDC(nullptr);
    canvas.bitmap = CreateDIBSection(canvas.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    canvas.old = SelectObject(canvas.dc, canvas.bitmap);
    canvas.brush = CreateSolidBrush(RGB(10, 20, 30));
    return canvas;
}

void FreeCanvas(const Canvas& canvas) {
    SelectObject(canvas.dc, canvas.old);
    DeleteObject(canvas.bitmap);
    DeleteDC(canvas.dc);
    DeleteObject(canvas.brush);
}

// Nanoseconds per FillRect call of a 16x16 rectangle.
double FillRectCost(const Canvas& canvas, int calls) {
    const RECT rect{8, 8, 24, 24};
    const auto began = Clock::now();
    for (int i = 0; i < calls; ++i) {
        FillRect(canvas.dc, &rect, canvas.brush);
    }
    return Seconds(Clock::now() - began) * 1e9 / calls;
}

// The least disturbed round: other work on the machine only ever adds time.
double Fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

struct FillRectFigures {
    double unhooked;
    double hooked;
};

// Alternates unhooked and hooked rounds so that drifts of the machine hit both alike.
FillRectFigures CompareFillRect(const Canvas& canvas, void* detour, void** original) {
    constexpr int rounds = 21;
    constexpr int calls = 40000;
    if (MH_CreateHook(reinterpret_cast<void*>(&FillRect), detour, original) != MH_OK) {
        return {0, 0};
    }
    std::vector<double> unhooked, hooked;
    FillRectCost(canvas, calls);  // warm-up
    for (int round = 0; round < rounds; ++round) {
        MH_DisableHook(reinterpret_cast<void*>(&FillRect));
        unhooked.push_back(FillRectCost(canvas, calls));
        MH_EnableHook(reinterpret_cast<void*>(&FillRect));
        hooked.push_back(FillRectCost(canvas, calls));
    }
    MH_RemoveHook(reinterpret_cast<void*>(&FillRect));
    return {Fastest(unhooked), Fastest(hooked)};
}

void PrintFillRect(const char* what, const FillRectFigures& figures) {
    if (figures.unhooked == 0) {
        std::printf("| %s | (hook could not be created) | | | < 3%% |\n", what);
        return;
    }
    std::printf("| %s | %.1f ns | %.1f ns | %+.1f%% | < 3%% |\n", what, figures.unhooked,
                figures.hooked, (figures.hooked / figures.unhooked - 1) * 100);
}

}  // namespace

int main() {
    const DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    std::printf("Lookups of the calling thread's own entry, %lu cores; ratios to one thread\n",
                cores);
    const struct {
        const char* title;
        int views;
        bool allOwn;
        Question question;
    } cases[] = {
        {"`FolderWindowMap.Find`, no thread owns a record", 0, false, Question::Find},
        {"`FolderWindowMap.Find`, half the threads own a record of one view", 1, false,
         Question::Find},
        {"`FolderWindowMap.Find`, half the threads own a record of three views", 3, false,
         Question::Find},
        {"`IsExcludedThread`, every thread owns three views (tabs), none painting", 3, true,
         Question::IsExcludedThread},
    };
    for (const auto& c : cases) {
        std::printf(
            "\n| %s: threads | M/s | ratio | of ideal | CPU time: M/s | ratio | goal "
            "|\n|---|---|---|---|---|---|---|\n",
            c.title);
        const LookupFigures single = BestLookupRate(1, c.views, c.allOwn, c.question);
        for (int threads : {1, 2, 4, 8}) {
            const LookupFigures rate =
                threads == 1 ? single : BestLookupRate(threads, c.views, c.allOwn, c.question);
            const int ideal = std::min<int>(threads, static_cast<int>(cores));
            std::printf("| %d | %.1f | %.2f | %.0f%% of %d | %.1f | %.2f | %s |\n", threads,
                        rate.perSecond / 1e6, rate.perSecond / single.perSecond,
                        rate.perSecond / single.perSecond / ideal * 100, ideal,
                        rate.perCpuSecond / 1e6, rate.perCpuSecond / single.perCpuSecond,
                        threads == 8 && c.question == Question::Find && c.views == 0 ? ">= 6" : "");
        }
    }

    if (MH_Initialize() != MH_OK) {
        std::printf("FillRect: the hook engine could not be initialised\n");
        return 1;
    }
    const Canvas canvas = MakeCanvas();
    std::printf(
        "\n| `FillRect` of 16x16 pixels into a 32-bit DIB, fastest of 21 rounds | unhooked "
        "| hooked | more than unhooked | goal |\n|---|---|---|---|---|\n");
    PrintFillRect("pass-through detour",
                  CompareFillRect(canvas, reinterpret_cast<void*>(PassThroughFillRect),
                                  reinterpret_cast<void**>(&originalFillRect)));
    PrintFillRect("Hook::MyFillRect, thread without a record",
                  CompareFillRect(canvas, reinterpret_cast<void*>(Hook::MyFillRect),
                                  &HookTable[HookFillRect].trampoline));
    FolderWindowRecord* thread = FolderWindowMap.FindOrCreate(GetCurrentThreadId());
    thread->BeginPaint(*thread->Add(), CreateCompatibleDC(nullptr), false);
    PrintFillRect("Hook::MyFillRect, another DC being painted",
                  CompareFillRect(canvas, reinterpret_cast<void*>(Hook::MyFillRect),
                                  &HookTable[HookFillRect].trampoline));
    HookTable[HookFillRect].trampoline = nullptr;
    FreeCanvas(canvas);
    MH_Uninitialize();
    return 0;
}
