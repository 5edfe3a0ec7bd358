// Text drawn into a transparent paint buffer and blended onto its DC by per-pixel alpha.
#pragma once

#include <windows.h>

namespace Frostvane {

// Runs draw(HDC) on a paint buffer over `rect` of `target` that starts fully transparent,
// then blends the buffer onto the target by its per-pixel alpha. The buffer DC carries the
// target's font, background mode and colour, text alignment and character spacing. False
// when no buffer could be had: draw did not run and nothing was drawn.
bool BufferedTextPaintOn(HDC target, const RECT* rect, void (*draw)(void* context, HDC buffer),
                         void* context) noexcept;

// The drawing callable is taken by value and destroyed before this returns, on every path;
// calling it must not throw.
template <typename Draw>
bool BufferedTextPaint(HDC target, const RECT* rect, Draw draw) noexcept {
    return BufferedTextPaintOn(
        target, rect, [](void* context, HDC buffer) { (*static_cast<Draw*>(context))(buffer); },
        &draw);
}

}  // namespace Frostvane
