#include "paint/theme_text.h"

#include "hook/hook_table.h"
#include "tracking/thread_registry.h"

#include <cstddef>
#include <cstring>

bool BufferedTextPaintOn(HDC target, const RECT* rect, void (*draw)(void* context, HDC buffer),
                         void* context) noexcept {
    BLENDFUNCTION blend{};
    blend.BlendOp = AC_SRC_OVER;
    blend.BlendFlags = 0;
    blend.SourceConstantAlpha = 255;
    blend.AlphaFormat = AC_SRC_ALPHA;
    BP_PAINTPARAMS parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.dwFlags = BPPF_ERASE;
    parameters.prcExclude = nullptr;
    parameters.pBlendFunction = &blend;

    HDC buffer = nullptr;
    HPAINTBUFFER paintBuffer =
        BeginBufferedPaint(target, rect, BPBF_TOPDOWNDIB, &parameters, &buffer);
    if (!paintBuffer || !buffer) {
        return false;
    }
    SelectObject(buffer, GetCurrentObject(target, OBJ_FONT));
    SetBkMode(buffer, GetBkMode(target));
    SetBkColor(buffer, GetBkColor(target));
    SetTextAlign(buffer, GetTextAlign(target));
    SetTextCharacterExtra(buffer, GetTextCharacterExtra(target));
    draw(context, buffer);
    EndBufferedPaint(paintBuffer, TRUE);
    return true;
}

namespace Hook {

HRESULT WINAPI MyDrawThemeTextEx(HTHEME theme, HDC dc, int partId, int stateId, LPCWSTR text,
                                 int count, DWORD textFlags, LPRECT rect,
                                 const DTTOPTS* options) noexcept {
    auto drawThemeTextEx = Unhooked(HookDrawThemeTextEx, ::DrawThemeTextEx);
    // Measuring, already composited, or options too short to hold their flags: unchanged.
    if (!options || options->dwSize < offsetof(DTTOPTS, dwFlags) + sizeof(DWORD) ||
        (options->dwFlags & (DTT_CALCRECT | DTT_COMPOSITED))) {
        return drawThemeTextEx(theme, dc, partId, stateId, text, count, textFlags, rect, options);
    }

    // Only what the caller's dwSize covers is read; the rest of the copy stays zero.
    DTTOPTS composited{};
    std::memcpy(&composited, options,
                options->dwSize < sizeof composited ? options->dwSize : sizeof composited);
    composited.dwSize = sizeof composited;
    composited.dwFlags |= DTT_COMPOSITED;

    const DWORD thread = GetCurrentThreadId();
    HRESULT result = S_OK;
    const bool painted = BufferedTextPaint(dc, rect, [&](HDC buffer) noexcept {
        ThemeTextActiveSet.Insert(thread);
        result = drawThemeTextEx(theme, buffer, partId, stateId, text, count, textFlags, rect,
                                 &composited);
        ThemeTextActiveSet.Erase(thread);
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
