// Composited text kept for reuse: a drawing into a transparent buffer blended source-over
// leaves pixels that depend only on what was drawn, never on the target, so the same text
// drawn the same way again is a copy. Bounded process-wide, least recently used out;
// flushed whenever what the key cannot hold (the theme, system colours, font smoothing, the
// installed fonts, the DPI) changes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "paint/text_key.h"

namespace Frostvane {

// The memory the cache may hold, its keys and bookkeeping included, counted as the heap
// gives it (each block with its header and rounding); its blocks stop a sixteenth short of
// it, room for what the heap holds beside them.
constexpr size_t TextCacheBound = 8u << 20;

// What a composited drawing answers its caller, kept with its pixels.
struct TextAnswer {
    int value = 0;  // DrawTextW's height, DrawThemeTextEx's HRESULT
    POINT moved{};  // ExtTextOutW's current position after it, from where it started
};

// Copies the pixels kept under `key`, `width` by `height`, into `bits` (rows `stride`
// pixels apart) and gives their answer. False when none are kept.
bool TakeCachedText(const TextKey& key, int width, int height, uint32_t* bits, int stride,
                    TextAnswer* answer) noexcept;
// What a drawing is kept under: read before the drawing begins, so that a change heard of
// while it draws (a theme, the fonts) leaves it unkept.
uint32_t TextCacheGeneration() noexcept;
// Keeps a copy of `width` by `height` pixels of `bits` and their answer under `key`, unless
// the generation moved from `drawnUnder` (TextCacheGeneration before the drawing).
void KeepCachedText(const TextKey& key, uint32_t drawnUnder, int width, int height,
                    const uint32_t* bits, int stride, const TextAnswer& answer) noexcept;

// What was kept may no longer be what a drawing would give: all of it goes.
void FlushTextCache() noexcept;
// The memory the cache holds now.
size_t TextCacheBytes() noexcept;

}  // namespace Frostvane
