// What the roof hears of folder views' lives, so that tracking/ need not name the caches
// above it that end with them.
#pragma once

namespace Frostvane {

using ViewEventHandler = void (*)() noexcept;

// `handler` runs on a thread whose last folder view has just gone; null runs nothing. Set
// before any detour runs.
void OnLastViewGone(ViewEventHandler handler) noexcept;
// The calling thread's last folder view has gone: runs the handler.
void LastViewGone() noexcept;

// `handler` runs when a folder window's frame is activated or ends: moments of no painting,
// when what was gathered while painting can be written. Null runs nothing.
void OnFrameAtRest(ViewEventHandler handler) noexcept;
// A frame is activated or ends: runs the handler.
void FrameAtRest() noexcept;

}  // namespace Frostvane
