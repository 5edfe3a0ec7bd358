// A mutex for std::lock_guard that never opens a kernel handle. std::mutex under mingw-w64
// (winpthreads) opens an event the first time a thread waits on it and keeps it as long as the
// mutex: a count of the process's handles would then move with the moment of first contention.
#pragma once

#include <windows.h>

class SrwMutex {
public:
    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
