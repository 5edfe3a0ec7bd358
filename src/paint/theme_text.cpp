// The theme text detours: text redrawn with per-pixel alpha through a transparent buffer.
#include "paint/theme_text.h"

#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/detours.h"
#include "tracking/thread_registry.h"

#include <cstddef>
#include <cstring>

namespace Frostvane {

ThreadSet ThemeTextActiveSet;

namespace {

// The part of `rect` that plain single-line theme text can put ink in, measured with the
// theme's font. False for text with glow, shadow, border, another font or state, or a
// drawing callback, whose ink the measure does not bound.
bool InkBoxOfThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text, int count,
                       DWORD textFlags, const RECT& rect, DWORD optionFlags, RECT* box) noexcept {
    if ((optionFlags & ~(DTT_TEXTCOLOR | DTT_COMPOSITED)) ||
        !InkIsWorthBounding(dc, textFlags, rect)) {
        return false;
    }
    RECT measured{};
    if (FAILED(GetThemeTextExtent(theme, dc, partId, stateId, text, count,
                                  MeasuringFormat(textFlags) & ~DT_CALCRECT, &rect, &measured))) {
        return false;
    }
    *box = SingleLineInkBox(rect, textFlags, measured);
    return true;
}

}  // namespace

namespace Hook {

HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept {
    auto drawThemeTextEx = Unhooked<HookDrawThemeTextEx>();
    // Measuring, already composited, options too short to hold their flags, or a frame left
    // alone: unchanged.
    if (!options || options->dwSize < offsetof(DTTOPTS, dwFlags) + sizeof(DWORD) ||
        (options->dwFlags & (DTT_CALCRECT | DTT_COMPOSITED)) || IsLeftAloneThread()) {
        return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect, options);
    }

    // Wholly outside the clip region: nothing would show, and the caller gets its answer.
    if (rect && TextBoxHidden(dc, *rect)) {
        return WithNothingVisible(dc, [&] {
            return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect,
                                   options);
        });
    }

    // Only what the caller's dwSize covers is read; the rest of the copy stays zero.
    DTTOPTS composited{};
    std::memcpy(&composited, options,
                options->dwSize < sizeof composited ? options->dwSize : sizeof composited);
    composited.dwSize = sizeof composited;
    composited.dwFlags |= DTT_COMPOSITED;

    const DWORD thread = GetCurrentThreadId();
    HRESULT result = S_OK;
    // Only where the text can put ink is buffered; it is laid out in the whole rectangle.
    RECT box{};
    const RECT* buffered = rect;
    if (rect && InkBoxOfThemeText(theme, dc, partId, stateId, text, count, textFlags, *rect,
                                  composited.dwFlags, &box)) {
        buffered = &box;
    }
    const bool painted = BufferedTextPaint(dc, buffered, [&](HDC buffer) noexcept {
        ThreadSet::Scope inThemeText(ThemeTextActiveSet, thread);
        result = drawThemeTextEx(theme, buffer, partId, stateId, text, count, textFlags, rect,
                                 &composited);
    });
    if (painted && SUCCEEDED(result)) {
        return result;
    }
    // No buffer, or the composited drawing failed: the text is drawn as the caller asked.
    return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect, options);
}

HRESULT WINAPI MyDrawThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                               int count, DWORD textFlags, DWORD /*textFlags2*/,
                               LPCRECT rect) noexcept {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    // A copy, so that the caller's read-only rectangle is never written.
    RECT local{};
    if (rect) {
        local = *rect;
    }
    return MyDrawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags,
                             rect ? &local : nullptr, &options);
}

}  // namespace Hook

}  // namespace Frostvane
