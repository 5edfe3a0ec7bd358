/*
 * A one-time initialisation makes the brush, so first callers that race all get the same handle.
 */
#include "platform/black_brush.h"

namespace Frostvane {

std::atomic<HBRUSH> BlackBrush{nullptr};

namespace {

INIT_ONCE BlackBrushOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateBlackBrush(PINIT_ONCE, PVOID, PVOID*) noexcept {
    BlackBrush = CreateSolidBrush(RGB(0, 0, 0));
    // TRUE even for a null brush, so a failed creation is not retried.
    return TRUE;
}

}  // namespace

HBRUSH SolidBlackBrush() noexcept {
    InitOnceExecuteOnce(&BlackBrushOnce, CreateBlackBrush, nullptr, nullptr);
    return BlackBrush.load();
}

}  // namespace Frostvane
