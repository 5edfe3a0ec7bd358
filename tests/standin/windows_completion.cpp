/*
 * Replaces FillRect and wraps the buffered paint pair, so that fills go straight to win32u's
 * NtGdiPatBlt and buffers begun with a blend function are alpha blended onto their target. The
 * begin detour records the target, rectangle and blend under the buffer's handle; the end detour
 * takes that record out and does the blend itself. A mutex guards the records, as paints may run
 * on several threads. Without win32u.dll in the process, no hook is installed and installation
 * still succeeds.
 */
#include "windows_completion.h"

#include <windows.h>
#include <uxtheme.h>

#include <map>
#include <mutex>

#include "hook_engine.h"

namespace {

using PatBltFn = BOOL(WINAPI*)(HDC, int, int, int, int, DWORD);
PatBltFn kernelPatBlt = nullptr;  // win32u's system call, below gdi32's export

int WINAPI WindowsFillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!rect) {
        return 0;
    }
    // A system colour index plus one stands for that colour's brush.
    if (reinterpret_cast<ULONG_PTR>(brush) <= COLOR_MENUBAR + 1) {
        brush = GetSysColorBrush(int(reinterpret_cast<ULONG_PTR>(brush)) - 1);
    }
    HGDIOBJ previous = SelectObject(dc, brush);
    if (!previous) {
        return 0;
    }
    const BOOL filled = kernelPatBlt(dc, rect->left, rect->top, rect->right - rect->left,
                                     rect->bottom - rect->top, PATCOPY);
    // The DC belongs to the caller, so its own brush is put back whether or not the fill worked.
    SelectObject(dc, previous);
    return filled ? 1 : 0;
}

// What EndBufferedPaint needs to blend a buffer: its target, rectangle and blend.
struct BufferTarget {
    HDC target;
    RECT rect;
    BLENDFUNCTION blend;
};
std::mutex buffersLock;
std::map<HPAINTBUFFER, BufferTarget> blendedBuffers;

using BeginFn = decltype(&BeginBufferedPaint);
using EndFn = decltype(&EndBufferedPaint);
BeginFn originalBegin = nullptr;
EndFn originalEnd = nullptr;

HPAINTBUFFER WINAPI WindowsBeginBufferedPaint(HDC target, const RECT* rect, BP_BUFFERFORMAT format,
                                              BP_PAINTPARAMS* params, HDC* bufferDc) {
    HPAINTBUFFER buffer = originalBegin(target, rect, format, params, bufferDc);
    // Only buffers with a blend function are recorded; the rest take the original path at the end.
    // The rectangle and blend are copied because the caller's pointers need not outlive this call,
    // while the target DC must stay valid until the buffer ends.
    if (buffer && rect && params && params->pBlendFunction) {
        // No exception may leave a WINAPI callback. If storing the record fails, the buffer is
        // still returned and later ends through the original function.
        try {
            std::lock_guard<std::mutex> hold(buffersLock);
            blendedBuffers[buffer] = {target, *rect, *params->pBlendFunction};
        } catch (...) {
        }
    }
    return buffer;
}

HRESULT WINAPI WindowsEndBufferedPaint(HPAINTBUFFER buffer, BOOL update) {
    BufferTarget blended{};
    bool found = false;
    {
        // The record is removed even when update is false, so a later buffer that gets the same
        // handle value cannot inherit it. The lock is released before any drawing.
        std::lock_guard<std::mutex> hold(buffersLock);
        auto entry = blendedBuffers.find(buffer);
        if (entry != blendedBuffers.end()) {
            blended = entry->second;
            found = true;
            blendedBuffers.erase(entry);
        }
    }
    if (!found || !update) {
        return originalEnd(buffer, update);
    }
    // The buffer DC shares the target's logical coordinates over the rectangle.
    const RECT& r = blended.rect;
    HDC source = GetBufferedPaintDC(buffer);
    const BOOL done = source && GdiAlphaBlend(blended.target, r.left, r.top, r.right - r.left,
                                              r.bottom - r.top, source, r.left, r.top,
                                              r.right - r.left, r.bottom - r.top, blended.blend);
    // Passing FALSE frees the buffer without copying it, which would otherwise overwrite the
    // blended pixels. This runs even after a failed blend, which is then reported as E_FAIL.
    const HRESULT ended = originalEnd(buffer, FALSE);
    return done ? ended : E_FAIL;
}

// The trampoline is stored when the hook is created, before it is enabled, so a detour never runs
// with its original still null. A null target gives false.
bool Hook(void* target, void* detour, void** original) {
    return target && MH_CreateHook(target, detour, original) == MH_OK &&
           MH_EnableHook(target) == MH_OK;
}

}  // namespace

bool InstallWindowsCompletion() {
    HMODULE win32u = GetModuleHandleW(L"win32u.dll");
    if (!win32u) {
        return true;  // not Wine's layering: nothing to complete
    }
    const MH_STATUS status = MH_Initialize();
    // The hook engine is shared within the process, so finding it already initialized counts as
    // success.
    if (status != MH_OK && status != MH_ERROR_ALREADY_INITIALIZED) {
        return false;
    }
    // Resolved before the FillRect hook goes live, because WindowsFillRect calls this pointer
    // without checking it.
    kernelPatBlt =
        reinterpret_cast<PatBltFn>(reinterpret_cast<void*>(GetProcAddress(win32u, "NtGdiPatBlt")));
    HMODULE uxtheme = LoadLibraryW(L"uxtheme.dll");
    // The checks stop at the first failure. FillRect passes no place for a trampoline, since its
    // replacement never calls the original.
    return kernelPatBlt && uxtheme &&
           Hook(
               reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "FillRect")),
               reinterpret_cast<void*>(&WindowsFillRect), nullptr) &&
           Hook(reinterpret_cast<void*>(GetProcAddress(uxtheme, "BeginBufferedPaint")),
                reinterpret_cast<void*>(&WindowsBeginBufferedPaint),
                reinterpret_cast<void**>(&originalBegin)) &&
           Hook(reinterpret_cast<void*>(GetProcAddress(uxtheme, "EndBufferedPaint")),
                reinterpret_cast<void*>(&WindowsEndBufferedPaint),
                reinterpret_cast<void**>(&originalEnd));
}
