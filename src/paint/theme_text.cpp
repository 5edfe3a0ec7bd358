// The theme text detours: text redrawn with per-pixel alpha through a transparent buffer.
#include "paint/theme_text.h"

#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/detours.h"
#include "paint/route_census.h"
#include "paint/text_key.h"
#include "paint/theme_parts.h"
#include "tracking/thread_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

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

// The rectangle to lay the text out in: the caller's, or for DT_NOCLIP text that spills past
// it, one that holds the spill (see SpillLayout); `whole` says whether it holds all of it.
RECT LayoutOfThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text, int count,
                       DWORD textFlags, const RECT& rect, bool* whole) noexcept {
    *whole = true;
    RECT measured{};
    if (!(textFlags & DT_NOCLIP) || !text ||
        FAILED(GetThemeTextExtent(theme, dc, partId, stateId, text, count,
                                  MeasuringFormat(textFlags) & ~DT_CALCRECT, &rect, &measured))) {
        return rect;
    }
    return SpillLayout(rect, textFlags,
                       SIZE{measured.right - measured.left, measured.bottom - measured.top}, whole);
}

// What decides the pixels of theme text laid out in `rect`, from its top-left corner: the
// theme by its handle and its class (a handle value can be reused), part and state, and
// every option the
// composited drawing reads. A drawing callback's pixels are the caller's own: not kept.
void KeyOfThemeText(HTHEME theme, int partId, int stateId, LPCWSTR text, int count, DWORD textFlags,
                    const RECT& rect, const DTTOPTS& options, TextCacheQuery* query) noexcept {
    TextKey& key = query->key;
    wchar_t className[ThemeClassNameCapacity + 1];
    if ((options.dwFlags & DTT_CALLBACK) || (textFlags & DT_MODIFYSTRING) || count < -1 ||
        !ReadThemeClassName(theme, className)) {
        key.Refuse();
        return;
    }
    const size_t nameLength = wcslen(className);
    const size_t length = count == -1 ? wcslen(text) : static_cast<size_t>(count);
    key.Add(TextRoute::ThemeText);
    // The handle too: handles of one class opened for windows of other DPIs draw with other
    // fonts, which nothing else in the key tells apart.
    key.Add(reinterpret_cast<uintptr_t>(theme));
    key.Add(nameLength);
    key.Append(className, nameLength * sizeof(wchar_t));
    const int fields[15] = {partId,
                            stateId,
                            static_cast<int>(textFlags),
                            static_cast<int>(options.dwFlags),
                            static_cast<int>(options.crText),
                            static_cast<int>(options.crBorder),
                            static_cast<int>(options.crShadow),
                            options.iTextShadowType,
                            static_cast<int>(options.ptShadowOffset.x),
                            static_cast<int>(options.ptShadowOffset.y),
                            options.iBorderSize,
                            options.iFontPropId,
                            options.iColorPropId,
                            options.iStateId,
                            options.iGlowSize};
    key.Add(fields);
    key.Add(options.fApplyOverlay);
    query->AddTextIn(rect, text, length);
}

}  // namespace

namespace Hook {

HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept {
    const RouteCall census(Route::DrawThemeTextEx, dc);
    auto drawThemeTextEx = Unhooked<HookDrawThemeTextEx>();
    // Measuring, already composited, options too short to hold their flags, a frame left
    // alone, or a DC in a state the composited drawing cannot reproduce: unchanged.
    if (!options || options->dwSize < offsetof(DTTOPTS, dwFlags) + sizeof(DWORD) ||
        (options->dwFlags & (DTT_CALCRECT | DTT_COMPOSITED)) || IsLeftAloneThread() ||
        !TextStateComposable(dc, text, count)) {
        return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect, options);
    }

    // Laid out where it can show all it draws; wholly outside the clip region, nothing would
    // show, and the caller gets its answer.
    // Spill that no rectangle grown on one side holds would be cut: outside folder windows
    // uxtheme draws it.
    bool whole = true;
    RECT layout =
        rect ? LayoutOfThemeText(theme, dc, partId, stateId, text, count, textFlags, *rect, &whole)
             : RECT{};
    if (!whole && !OnFolderWindowThread()) {
        return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect, options);
    }
    if (rect && TextBoxHidden(dc, layout)) {
        return WithNothingVisible(dc, [&] {
            return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect,
                                   options);
        });
    }
    LPRECT laidOut = rect ? &layout : nullptr;
    // Only where the text can put ink is buffered; it is laid out in the whole rectangle.
    RECT box{};
    const RECT* buffered = laidOut;
    if (rect && text &&
        InkBoxOfThemeText(theme, dc, partId, stateId, text, count, textFlags, layout,
                          options->dwFlags, &box)) {
        buffered = &box;
    }

    // Only what the caller's dwSize covers is read; the rest of the copy stays zero.
    DTTOPTS composited{};
    std::memcpy(&composited, options,
                options->dwSize < sizeof composited ? options->dwSize : sizeof composited);
    composited.dwSize = sizeof composited;
    composited.dwFlags |= DTT_COMPOSITED;

    // The caller sees the last error that the unhooked call leaves, never that of the
    // buffer's own calls around it.
    const DWORD callerError = GetLastError();
    DWORD drawnError = callerError;
    const DWORD thread = GetCurrentThreadId();
    HRESULT result = S_OK;
    TextCacheQuery query;
    TextCacheQuery* cached = nullptr;
    if (rect && text) {
        KeyOfThemeText(theme, partId, stateId, text, count, textFlags, layout, composited, &query);
        cached = &query;
    }
    const bool painted = BufferedTextPaint(
        dc, buffered,
        [&](HDC buffer) noexcept {
            ThreadSet::Scope inThemeText(ThemeTextActiveSet, thread);
            SetLastError(callerError);
            result = drawThemeTextEx(theme, buffer, partId, stateId, text, count, textFlags,
                                     laidOut, &composited);
            drawnError = GetLastError();
            query.answer.value = result;
            return SUCCEEDED(result);
        },
        cached);
    if (painted && query.hit) {
        // Nothing was drawn: the caller's last error stands.
        SetLastError(callerError);
        return query.answer.value;
    }
    if (painted && SUCCEEDED(result)) {
        // The composition may clear the last error, which a successful call on the caller's
        // DC leaves as it found it; an error the drawing sets is its own.
        SetLastError(drawnError == ERROR_SUCCESS ? callerError : drawnError);
        return result;
    }
    // No buffer, or the composited drawing failed: the text is drawn as the caller asked.
    SetLastError(callerError);
    return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect, options);
}

HRESULT WINAPI MyDrawThemeText(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                               int count, DWORD textFlags, DWORD textFlags2,
                               LPCRECT rect) noexcept {
    const RouteCall census(Route::DrawThemeText, dc);
    // Second flags are drawn by DrawThemeText alone: outside folder windows, where the text
    // must be GDI's, and on a frame left alone, the call goes on as it came.
    if (IsLeftAloneThread() || (textFlags2 != 0 && !OnFolderWindowThread()) ||
        (textFlags2 & ~static_cast<DWORD>(DTT_GRAYED))) {
        return Unhooked<HookDrawThemeText>()(theme, dc, partId, stateId, text, count, textFlags,
                                             textFlags2, rect);
    }
    DTTOPTS options{};
    options.dwSize = sizeof options;
    if (textFlags2 & DTT_GRAYED) {
        // Disabled text in the colour of disabled text (see docs/windows-behaviours.md).
        options.dwFlags = DTT_TEXTCOLOR;
        options.crText = GetSysColor(COLOR_GRAYTEXT);
    }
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
