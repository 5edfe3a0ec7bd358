// A range of code made writable for the life of the object: the destructor gives the pages
// their protection back and flushes the instruction cache over the range.
#pragma once

#include <windows.h>

#include <cstddef>

namespace hook_engine {

class CodeWindow {
public:
    CodeWindow(void* address, size_t size, DWORD protection) noexcept
        : address_(address), size_(size), protection_(protection) {}
    CodeWindow(const CodeWindow&) = delete;
    CodeWindow& operator=(const CodeWindow&) = delete;
    ~CodeWindow() {
        if (!open_) {
            return;
        }
        DWORD ignored;
        VirtualProtect(address_, size_, oldProtection_, &ignored);
        FlushInstructionCache(GetCurrentProcess(), address_, size_);
    }

    // False when the pages' protection cannot be changed: nothing may be written then.
    bool Open() noexcept {
        open_ = VirtualProtect(address_, size_, protection_, &oldProtection_) != FALSE;
        return open_;
    }

private:
    void* address_;
    size_t size_;
    DWORD protection_;
    DWORD oldProtection_ = 0;
    bool open_ = false;
};

}  // namespace hook_engine
