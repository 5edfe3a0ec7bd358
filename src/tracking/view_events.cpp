// The handler of folder views' ends, set by the roof.
#include "tracking/view_events.h"

#include <atomic>

namespace Frostvane {

namespace {

std::atomic<ViewEventHandler> LastViewGoneHandler{nullptr};
std::atomic<ViewEventHandler> FrameAtRestHandler{nullptr};

}  // namespace

void OnLastViewGone(ViewEventHandler handler) noexcept {
    LastViewGoneHandler.store(handler, std::memory_order_release);
}

void LastViewGone() noexcept {
    if (const ViewEventHandler handler = LastViewGoneHandler.load(std::memory_order_acquire)) {
        handler();
    }
}

void OnFrameAtRest(ViewEventHandler handler) noexcept {
    FrameAtRestHandler.store(handler, std::memory_order_release);
}

void FrameAtRest() noexcept {
    if (const ViewEventHandler handler = FrameAtRestHandler.load(std::memory_order_acquire)) {
        handler();
    }
}

}  // namespace Frostvane
