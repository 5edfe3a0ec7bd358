// A single-use meeting point for threads of a test or benchmark: every party waits until the
// last one has arrived. (libstdc++ 12's std::barrier has been seen to hang under Wine.)
#pragma once

#include <windows.h>

#include <atomic>

class Rendezvous {
public:
    explicit Rendezvous(int parties)
        : parties_(parties), open_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Rendezvous() { CloseHandle(open_); }
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;

    void ArriveAndWait() {
        if (arrived_.fetch_add(1) + 1 == parties_) {
            SetEvent(open_);
        } else {
            WaitForSingleObject(open_, INFINITE);
        }
    }

private:
    const int parties_;
    std::atomic<int> arrived_{0};
    HANDLE open_;
};
