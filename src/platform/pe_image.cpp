#include "platform/pe_image.h"

#include <cstddef>
#include <cstdint>

namespace Frostvane {

namespace {

// Reads `size` bytes at `at` only when they lie in committed, readable memory of the
// allocation that starts at `base`.
bool CanRead(const void* base, const void* at, SIZE_T size) noexcept {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(at, &info, sizeof info)) {
        return false;
    }
    // The low byte holds the access kind; modifiers such as PAGE_GUARD lie above it and are tested
    // apart.
    const DWORD access = info.Protect & 0xFF;
    const bool readable = access == PAGE_READONLY || access == PAGE_READWRITE ||
                          access == PAGE_WRITECOPY || access == PAGE_EXECUTE_READ ||
                          access == PAGE_EXECUTE_READWRITE || access == PAGE_EXECUTE_WRITECOPY;
    if (info.AllocationBase != base || info.State != MEM_COMMIT || !readable ||
        (info.Protect & PAGE_GUARD)) {
        return false;
    }
    const auto start = reinterpret_cast<uintptr_t>(at);
    const auto end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    // Compares with the room left, since start + size could wrap round. With 2 bytes left in the
    // region a 4-byte read is refused, even if the next region is readable.
    return start <= end && size <= end - start;
}

template <typename T>
bool ReadAt(const void* base, uintptr_t at, T* value) noexcept {
    if (!CanRead(base, reinterpret_cast<const void*>(at), sizeof(T))) {
        return false;
    }
    *value = *reinterpret_cast<const T*>(at);
    return true;
}

HMODULE Fail(DWORD error) noexcept {
    SetLastError(error);
    return nullptr;
}

}  // namespace

HMODULE ModuleFromAddress(const void* address, SIZE_T* imageSize) noexcept {
    if (imageSize) {
        *imageSize = 0;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(address, &info, sizeof info)) {
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    if (info.State != MEM_COMMIT || (info.Protect & 0xFF) == PAGE_NOACCESS ||
        (info.Protect & PAGE_GUARD)) {
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    const void* base = info.AllocationBase;
    const auto start = reinterpret_cast<uintptr_t>(base);
    WORD dosSignature = 0;
    if (!ReadAt(base, start, &dosSignature) || dosSignature != IMAGE_DOS_SIGNATURE) {
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    LONG ntOffset = 0;
    DWORD ntSignature = 0;
    if (!ReadAt(base, start + offsetof(IMAGE_DOS_HEADER, e_lfanew), &ntOffset) || ntOffset < 0 ||
        !ReadAt(base, start + static_cast<uintptr_t>(ntOffset), &ntSignature) ||
        ntSignature != IMAGE_NT_SIGNATURE) {
        return Fail(ERROR_INVALID_EXE_SIGNATURE);
    }
    const uintptr_t fileHeader = start + static_cast<uintptr_t>(ntOffset) + sizeof(DWORD);
    WORD optionalHeaderSize = 0;
    if (!ReadAt(base, fileHeader + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader),
                &optionalHeaderSize) ||
        optionalHeaderSize == 0) {
        return Fail(ERROR_EXE_MARKED_INVALID);
    }
    if (imageSize) {
        // SizeOfImage stands at the same offset in the 32- and 64-bit optional headers.
        static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) ==
                      offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage));
        DWORD size = 0;
        if (optionalHeaderSize < offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage) + sizeof(DWORD) ||
            !ReadAt(base,
                    fileHeader + sizeof(IMAGE_FILE_HEADER) +
                        offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage),
                    &size)) {
            return Fail(ERROR_EXE_MARKED_INVALID);
        }
        *imageSize = size;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(const_cast<void*>(base));
}

}  // namespace Frostvane
