// Several UI threads, each with its own folder window, at once.
#include <atomic>
#include <thread>
#include <vector>

#include "rendezvous.h"
#include "tracking_fixture.h"

using namespace Frostvane;

namespace {

using ThreadsTest = TrackingTest;

constexpr int threadCount = 6;
constexpr int rounds = 40;

// Each thread checks, at every step, that the record it finds is its own.
struct ThreadResult {
    int checks = 0;
    int foreign = 0;  // a record that names another thread's windows
    int missing = 0;  // no record where this thread has made one
    int stale = 0;    // a record left where this thread erased its own
};

void RunFolderWindowThread(Rendezvous& start, ThreadResult& result) {
    FolderWindow folder = FolderWindow::Create(/*view=*/false, /*tree=*/false);
    const DWORD self = GetCurrentThreadId();
    auto check = [&](HWND view, HDC paintDc) {
        ++result.checks;
        const FolderWindowRecord* thread = FolderWindowMap.Find(self);
        const FolderView* record =
            thread && !thread->views.empty() ? &thread->views.front() : nullptr;
        if (!view) {
            result.stale += record != nullptr;
            return;
        }
        if (!record) {
            ++result.missing;
            return;
        }
        result.foreign += thread->views.size() != 1 || record->View() != view ||
                          record->Frame() != folder.frame || record->PaintDc() != paintDc ||
                          (record->Tree() && record->Tree() != folder.tree);
    };
    start.ArriveAndWait();
    for (int round = 0; round < rounds; ++round) {
        const HWND view = folder.CreateView();
        check(view, nullptr);
        folder.CreateTreeWindow();
        check(view, nullptr);
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(view, &paint);
        check(view, dc);
        const HDC memoryDc = CreateCompatibleDC(dc);
        check(view, memoryDc);
        EndPaint(view, &paint);
        check(view, nullptr);
        DeleteDC(memoryDc);
        DestroyWindow(folder.tree);
        DestroyWindow(view);
        check(nullptr, nullptr);
    }
    folder.Destroy();
}

TEST_F(ThreadsTest, NoThreadEverSeesAnotherThreadsRecord) {
    Rendezvous start(threadCount);
    std::vector<ThreadResult> results(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(RunFolderWindowThread, std::ref(start), std::ref(results[i]));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < threadCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].checks, rounds * 6);
        EXPECT_EQ(results[i].foreign, 0);
        EXPECT_EQ(results[i].missing, 0);
        EXPECT_EQ(results[i].stale, 0);
    }
    EXPECT_EQ(Record(), nullptr) << "the test's own thread made no folder window";
}

}  // namespace
