/*
 * Saves a Frame as an uncompressed 32-bit BMP and loads such a file back. Writing sends the file
 * header, the info header and the pixel block in that order; reading checks both headers, sizes
 * the frame from them, seeks to the pixel data and fills it one row at a time. Both directions
 * return false at the first step that fails, and the handle wrapper closes the file on each of
 * those returns.
 */
#include "frame_file.h"

#include <windows.h>

namespace {

// A file handle closed on every path.
struct FileHandle {
    HANDLE h;
    explicit FileHandle(HANDLE handle) : h(handle) {}
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
};

bool WriteAll(HANDLE file, const void* data, size_t size) {
    DWORD written = 0;
    return WriteFile(file, data, DWORD(size), &written, nullptr) && written == size;
}

bool ReadAll(HANDLE file, void* data, size_t size) {
    DWORD read = 0;
    // ReadFile also succeeds when the file ends early, so the byte count is what reveals a
    // truncated file.
    return ReadFile(file, data, DWORD(size), &read, nullptr) && read == size;
}

}  // namespace

bool WriteFrameBmp(const std::wstring& path, const Frame& frame) {
    // A BITMAPINFOHEADER with a negative height: rows top-down, BI_RGB, the alpha byte kept.
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = frame.width;
    info.biHeight = -frame.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    // Rows of 32-bit pixels already end on the four-byte boundary BMP asks for, so the vector is
    // written without padding: 900x600 gives 2,160,000 bytes.
    const DWORD pixelBytes = DWORD(frame.pixels.size() * 4);
    info.biSizeImage = pixelBytes;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof(header) + sizeof(info);
    header.bfSize = header.bfOffBits + pixelBytes;

    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
        return false;
    }
    return WriteAll(file.h, &header, sizeof(header)) && WriteAll(file.h, &info, sizeof(info)) &&
           WriteAll(file.h, frame.pixels.data(), pixelBytes);
}

bool ReadFrameBmp(const std::wstring& path, Frame& frame) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
        return false;
    }
    BITMAPFILEHEADER header{};
    BITMAPINFOHEADER info{};
    if (!ReadAll(file.h, &header, sizeof(header)) || !ReadAll(file.h, &info, sizeof(info))) {
        return false;
    }
    if (header.bfType != 0x4D42 || info.biBitCount != 32 || info.biCompression != BI_RGB ||
        info.biWidth <= 0 || info.biHeight == 0) {
        return false;
    }
    const bool topDown = info.biHeight < 0;
    const int height = topDown ? -info.biHeight : info.biHeight;
    // The caller's frame is replaced here. If a later read fails, it keeps the new size, with
    // zeros in the rows not reached.
    frame = Frame(info.biWidth, height);
    if (SetFilePointer(file.h, LONG(header.bfOffBits), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        return false;
    }
    for (int row = 0; row < height; ++row) {
        // A bottom-up file stores its last row first: with height 3, file row 0 goes to y = 2.
        const int y = topDown ? row : height - 1 - row;
        if (!ReadAll(file.h, &frame.At(0, y), size_t(frame.width) * 4)) {
            return false;
        }
    }
    return true;
}
