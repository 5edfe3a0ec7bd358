// Ownership of what Win32 hands out and wants back, given back by a destructor on every
// path: registry keys, kernel and find handles, theme handles, GDI+ objects, screen DCs;
// and guards that put back a DC's selected object, a SaveDC and the thread's last error, and
// that hold an SRW lock.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include <cstdint>

namespace Frostvane {

// Owns one handle of type Handle, closed by Close unless it is the type's invalid value.
template <typename Handle, auto Close, intptr_t Invalid = 0>
class Unique {
public:
    Unique() noexcept = default;
    explicit Unique(Handle handle) noexcept : handle_(handle) {}
    ~Unique() { reset(); }
    Unique(Unique&& other) noexcept : handle_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        reset(other.release());
        return *this;
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != None(); }
    // For a call that writes a new handle through a pointer: the old one is closed first.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }
    Handle release() noexcept {
        const Handle handle = handle_;
        handle_ = None();
        return handle;
    }
    void reset(Handle handle = None()) noexcept {
        if (handle_ != None()) {
            Close(handle_);
        }
        handle_ = handle;
    }

private:
    static Handle None() noexcept { return reinterpret_cast<Handle>(Invalid); }
    Handle handle_ = None();
};

using UniqueKey = Unique<HKEY, RegCloseKey>;
using UniqueHandle = Unique<HANDLE, CloseHandle>;    // null when there is none
using UniqueFile = Unique<HANDLE, CloseHandle, -1>;  // INVALID_HANDLE_VALUE
using UniqueFind = Unique<HANDLE, FindClose, -1>;    // INVALID_HANDLE_VALUE
using UniqueTheme = Unique<HTHEME, CloseThemeData>;
inline void ReleaseScreenDC(HDC dc) noexcept {
    ReleaseDC(nullptr, dc);
}
using ScreenDC = Unique<HDC, ReleaseScreenDC>;  // a DC of GetDC(nullptr)

// Selects `object` into `dc` and selects back what it replaced; a null `object` selects
// nothing.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept
        : dc_(dc), previous_(object ? SelectObject(dc, object) : nullptr) {}
    ~SelectedObject() {
        if (previous_) {
            SelectObject(dc_, previous_);
        }
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

    // What the DC had selected before; null when the selection failed.
    HGDIOBJ previous() const noexcept { return previous_; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The DC's state, saved now and restored at scope end, unless saving failed.
class SavedDC {
public:
    explicit SavedDC(HDC dc) noexcept : dc_(dc), level_(SaveDC(dc)) {}
    ~SavedDC() {
        if (level_ != 0) {
            RestoreDC(dc_, level_);
        }
    }
    SavedDC(const SavedDC&) = delete;
    SavedDC& operator=(const SavedDC&) = delete;

    // False when the state could not be saved: nothing will be restored.
    explicit operator bool() const noexcept { return level_ != 0; }

private:
    HDC dc_;
    int level_;
};

// The calling thread's last error, as it was when the guard was made, put back at scope end.
class KeepLastError {
public:
    KeepLastError() noexcept : error_(GetLastError()) {}
    ~KeepLastError() { SetLastError(error_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD error_;
};

// Holds an SRW lock exclusively, or shared, for the scope.
class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(lock) {
        AcquireSRWLockExclusive(&lock_);
    }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK& lock_;
};

class SharedLock {
public:
    explicit SharedLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedLock() { ReleaseSRWLockShared(&lock_); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SRWLOCK& lock_;
};

}  // namespace Frostvane
