// Several folder-window threads painting at once while other threads draw text outside any
// folder window: each thread sees only the effects meant for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "folder_windows.h"
#include "paint_support.h"

using namespace Frostvane;

namespace {

// The background's top byte is 0, so a nonzero alpha in a pixel after a text call shows that the
// call wrote alpha.
constexpr int kRounds = 20;
constexpr uint32_t kBackground = 0x00C0C0C0;

// Each thread writes only its own element, and the main thread reads it after the join, so the
// string needs no lock.
struct Seen {
    std::string failure;  // empty when the thread saw what it should
};

// What text drawn by ExtTextOutW on this thread looks like: with alpha or without.
bool ExtTextHasAlpha() {
    Dib dib(120, 30, kBackground);
    SelectObject(dib.dc(), GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dib.dc(), TRANSPARENT);
    ::ExtTextOutW(dib.dc(), 4, 4, 0, nullptr, L"Frost", 5, nullptr);
    for (uint32_t pixel : dib.Pixels()) {
        if (pixel >> 24) {
            return true;
        }
    }
    return false;
}

bool DrawTextHasAlpha() {
    Dib dib(120, 30, kBackground);
    SelectObject(dib.dc(), GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dib.dc(), TRANSPARENT);  // outside folder windows an opaque one is GDI's to draw
    RECT r{4, 4, 116, 26};
    ::DrawTextW(dib.dc(), L"Frost", -1, &r, DT_SINGLELINE);
    int opaque = 0;
    for (uint32_t pixel : dib.Pixels()) {
        opaque += (pixel >> 24) == 0xFF;
    }
    return opaque > 10;
}

// The DIB starts at zero and the fill covers 2 to 11 on both axes, so (5, 5) lies inside it. The
// callers expect 0xC8 on a folder thread and 0 elsewhere.
uint32_t PatBltAlpha() {
    Dib dib(20, 20, 0);
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    HGDIOBJ previous = SelectObject(dib.dc(), brush);
    ::PatBlt(dib.dc(), 2, 2, 10, 10, PATCOPY);
    SelectObject(dib.dc(), previous);
    // GDI does not delete a brush that is still selected into a DC, hence the restore just before.
    DeleteObject(brush);
    return dib.At(5, 5) >> 24;
}

// The windows exist before the thread reports ready, so no thread starts its rounds until every
// folder window is made.
void FolderThreadBody(std::atomic<int>* ready, Seen* seen) {
    FolderWindow folder;
    ++*ready;
    while (ready->load() > 0) {
        Sleep(0);  // start together
    }
    for (int round = 0; round < kRounds && seen->failure.empty(); ++round) {
        FolderWindow::Paint(folder.view);
        FolderWindow::Paint(folder.tree);
        // The count runs over all rounds: the first paint must raise it to 1 and the other 19 must
        // leave it there.
        if (folder.viewState.themeChanged.load() != 1) {
            seen->failure = "view refreshed " + std::to_string(folder.viewState.themeChanged);
        } else if (folder.treeState.background != RGB(0, 0, 0)) {
            seen->failure = "tree not black";
        } else if (ExtTextHasAlpha()) {
            seen->failure = "ExtTextOutW redirected on a folder thread";
        } else if (!DrawTextHasAlpha()) {
            seen->failure = "DrawTextW without alpha";
        } else if (PatBltAlpha() != 0xC8) {
            seen->failure = "PatBlt not translucent";
        }
    }
    // Dispatches what is still queued for this thread while the windows and their states are
    // alive; both go when the function returns.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

void TextThreadBody(std::atomic<int>* ready, Seen* seen) {
    ++*ready;
    while (ready->load() > 0) {
        Sleep(0);
    }
    for (int round = 0; round < kRounds * 3 && seen->failure.empty(); ++round) {
        if (!ExtTextHasAlpha()) {
            seen->failure = "ExtTextOutW without alpha outside folder windows";
        } else if (!DrawTextHasAlpha()) {
            seen->failure = "DrawTextW without alpha";
        } else if (PatBltAlpha() != 0) {
            // Checked after the drawing calls, so a record they left for this thread would show.
            seen->failure = "PatBlt translucent outside folder windows";
        } else if (FolderWindowMap.Find(GetCurrentThreadId())) {
            seen->failure = "a record appeared";
        }
    }
}

TEST(Concurrency, FolderThreadsAndTextThreadsSeeOnlyTheirOwnEffects) {
    constexpr int kFolderThreads = 3;
    constexpr int kTextThreads = 3;
    std::atomic<int> ready{0};
    // Sized before the first thread starts, since the threads hold pointers to elements that a
    // reallocation would move.
    std::vector<Seen> seen(kFolderThreads + kTextThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFolderThreads; ++i) {
        threads.emplace_back(FolderThreadBody, &ready, &seen[i]);
    }
    for (int i = 0; i < kTextThreads; ++i) {
        threads.emplace_back(TextThreadBody, &ready, &seen[kFolderThreads + i]);
    }
    while (ready.load() < kFolderThreads + kTextThreads) {
        Sleep(1);
    }
    // Each waiting thread loops while the count is above zero; storing -1 before all six had
    // counted themselves would let later increments upset the start.
    ready = -1;  // go
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].failure, "")
            << (i < kFolderThreads ? "folder thread " : "text thread ") << i;
    }
}

}  // namespace
