// What the two plain GDI text routes share: the threads inside their own drawing, and their
// composited drawing with the thread's kept "Menu" theme.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include "paint/buffered_text.h"
#include "platform/thread_set.h"

namespace Frostvane {

// Threads inside the redirected drawing of MyDrawTextW and of MyExtTextOutW.
extern ThreadSet DrawTextDrawing;
extern ThreadSet ExtTextOutDrawing;

// True while the thread runs the redirected drawing of MyDrawTextW or MyExtTextOutW: the
// text calls that this drawing makes itself (DrawTextW draws through ExtTextOutW, and a
// DrawThemeTextEx may draw through DrawTextW) then pass straight through.
inline bool InOwnTextDrawing(DWORD thread) noexcept {
    return DrawTextDrawing.Contains(thread) || ExtTextOutDrawing.Contains(thread);
}

inline bool IsEmptyText(LPCWSTR text, int count) noexcept {
    return !text || count == 0 || text[0] == L'\0';
}

// One composited drawing of a route: the text drawn in the DC's colour through the route's
// callback.
class CompositedText {
public:
    // Makes the drawing with `theme` into `buffer`, given `options`.
    virtual HRESULT Draw(HTHEME theme, HDC buffer, const DTTOPTS& options) noexcept = 0;
    // False when a failed drawing still left text in the buffer and must not be made again.
    virtual bool MayRetry() const noexcept { return true; }
    // False when the drawing succeeded without the callback drawing any text.
    virtual bool Drawn() const noexcept { return true; }
    // What the drawing answers, once it has drawn.
    virtual TextAnswer Answer() const noexcept = 0;

protected:
    ~CompositedText() = default;
};

// Draws `text` with alpha into a transparent buffer over `box` of `dc` and blends it onto
// the DC, with the thread's kept "Menu" theme and `callback` (given `lParam`) drawing the
// text. A kept theme
// that fails may have gone stale: the drawing is made once more with a fresh one. False when
// nothing reached the DC that way (no buffer, no "Menu" theme, a failed drawing). With a
// `query`, the drawing may come from the cache instead (query->hit, with its answer).
bool DrawCompositedText(HDC dc, const RECT& box, DTT_CALLBACK_PROC callback, LPARAM lParam,
                        CompositedText& text, TextCacheQuery* query) noexcept;

}  // namespace Frostvane
