// The plain GDI text detours: text redirected into a transparent paint buffer and drawn
// with alpha.
#include "paint/gdi_text.h"

#include "hook/detours.h"
#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/theme_text.h"
#include "platform/menu_theme.h"
#include "platform/pe_image.h"
#include "platform/text.h"
#include "platform/thread_set.h"
#include "tracking/thread_registry.h"

#include <uxtheme.h>

#include <algorithm>
#include <climits>
#include <string_view>

#if defined(_MSC_VER)
#include <intrin.h>
#define FROSTVANE_RETURN_ADDRESS() _ReturnAddress()
#else
#define FROSTVANE_RETURN_ADDRESS() __builtin_return_address(0)
#endif

namespace Frostvane {

namespace {

// Threads inside the redirected drawing of each detour.
ThreadSet DrawTextDrawing;
ThreadSet DrawTextExDrawing;
ThreadSet ExtTextOutDrawing;

// True while the thread runs the redirected drawing of MyDrawTextW or MyExtTextOutW: the
// text calls that this drawing makes itself (DrawTextW draws through ExtTextOutW, and a
// DrawThemeTextEx may draw through DrawTextW) then pass straight through.
bool InOwnTextDrawing(DWORD thread) noexcept {
    return DrawTextDrawing.Contains(thread) || ExtTextOutDrawing.Contains(thread);
}

// What the drawing callback's out-value holds until the unhooked DrawTextW has run.
constexpr int NotDrawn = INT_MIN;

DTTOPTS CompositedTextOptions(HDC dc, int* drawnHeight) noexcept {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    options.dwFlags = DTT_TEXTCOLOR | DTT_CALLBACK | DTT_COMPOSITED;
    options.crText = GetTextColor(dc);
    options.pfnDrawTextCallback = UnhookedDrawTextCallback;
    options.lParam = reinterpret_cast<LPARAM>(drawnHeight);
    return options;
}

// The thread's folder window, whose WM_THEMECHANGED says that kept themes are stale.
HWND ThemeWatchWindow() noexcept {
    const FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    return record ? record->frameWindow : nullptr;
}

bool IsEmptyText(LPCWSTR text, int count) noexcept {
    return !text || count == 0 || text[0] == L'\0';
}

// The part of `rect` that the text can put ink in (see SingleLineInkBox).
RECT InkBox(HDC dc, LPCWSTR text, int count, const RECT& rect, UINT format) noexcept {
    if (!InkIsWorthBounding(dc, format, rect)) {
        return rect;
    }
    RECT measured = rect;
    if (!Unhooked<HookDrawTextW>()(dc, text, count, &measured, MeasuringFormat(format))) {
        return rect;
    }
    return SingleLineInkBox(rect, format, measured);
}

// Draws the text with alpha into a transparent buffer over `rect` and blends it onto the DC.
// False when nothing reached the DC that way (no buffer, no "Menu" theme, a failed drawing).
bool DrawTextComposited(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format,
                        int* height) noexcept {
    ThreadSet::Scope inDrawing(DrawTextDrawing, GetCurrentThreadId());
    if (!inDrawing.entered()) {
        return false;
    }
    int drawnHeight = NotDrawn;
    const DTTOPTS options = CompositedTextOptions(dc, &drawnHeight);
    MenuTheme theme(ThemeWatchWindow());
    if (!theme.get()) {
        return false;
    }
    // Only where the text can put ink is buffered; it is laid out in the whole rectangle.
    const RECT box = InkBox(dc, text, count, *rect, format);
    HRESULT result = E_FAIL;
    const bool painted = BufferedTextPaint(dc, &box, [&](HDC buffer) noexcept {
        result =
            Hook::MyDrawThemeTextEx(theme.get(), buffer, 0, 0, text, count, format, rect, &options);
        // A kept theme that fails may have gone stale: once more with a fresh one.
        if (FAILED(result) && theme.Renew() && theme.get()) {
            result = Hook::MyDrawThemeTextEx(theme.get(), buffer, 0, 0, text, count, format, rect,
                                             &options);
        }
    });
    if (!painted || FAILED(result) || drawnHeight == NotDrawn) {
        return false;
    }
    *height = drawnHeight;
    return true;
}

// The character spacing that puts the glyph after character i where lpDx says: its advance
// less its own width in the DC's font (SetTextCharacterExtra adds the spacing to that width).
int SpacingFor(HDC dc, wchar_t character, int advance) noexcept {
    INT width = 0;
    if (!GetCharWidth32W(dc, character, character, &width)) {
        width = 0;
    }
    return advance - width;
}

// Draws the text with alpha into a transparent buffer over `box`, in runs of consecutive
// characters that need the same character spacing to land at their lpDx positions.
bool DrawRunsComposited(HDC dc, LPCWSTR text, int count, const INT* dx, const RECT& box) noexcept {
    int drawnHeight = NotDrawn;
    const DTTOPTS options = CompositedTextOptions(dc, &drawnHeight);
    bool themed = false;
    bool failed = false;
    const int spacing = GetTextCharacterExtra(dc);
    MenuTheme menu(ThemeWatchWindow());
    HTHEME theme = menu.get();
    const bool painted = BufferedTextPaint(dc, &box, [&](HDC buffer) noexcept {
        if (!theme) {
            return;
        }
        themed = true;
        auto drawThemeTextEx = Unhooked<HookDrawThemeTextEx>();
        int pen = box.left;
        int runStart = 0;
        int runLeft = pen;
        int runSpacing = SpacingFor(buffer, text[0], dx[0]);
        for (int i = 0; i < count; ++i) {
            pen += dx[i];
            const int nextSpacing = i + 1 < count ? SpacingFor(buffer, text[i + 1], dx[i + 1]) : 0;
            if (i + 1 < count && nextSpacing == runSpacing) {
                continue;
            }
            RECT runRect{runLeft, box.top, box.right, box.bottom};
            SetTextCharacterExtra(buffer, runSpacing);
            HRESULT result = drawThemeTextEx(theme, buffer, 0, 0, text + runStart, i + 1 - runStart,
                                             DT_SINGLELINE, &runRect, &options);
            // A kept theme that fails may have gone stale: once more with a fresh one.
            if (FAILED(result) && menu.Renew() && menu.get()) {
                theme = menu.get();
                result = drawThemeTextEx(theme, buffer, 0, 0, text + runStart, i + 1 - runStart,
                                         DT_SINGLELINE, &runRect, &options);
            }
            if (FAILED(result)) {
                failed = true;
            }
            runStart = i + 1;
            runLeft = pen;
            runSpacing = nextSpacing;
        }
        SetTextCharacterExtra(buffer, spacing);
    });
    return painted && themed && !failed && drawnHeight != NotDrawn;
}

// True when no pixel of this ExtTextOutW could show: its glyphs (wherever the advances put
// them, with an em's room for overhangs) and its opaque rectangle lie wholly outside the
// clip region. Known only for the pen at the top left of the text and no y advances.
bool ExtTextHidden(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, int length,
                   const INT* dx) noexcept {
    SIZE extent{};
    if ((GetTextAlign(dc) & (TA_UPDATECP | TA_CENTER | TA_RIGHT | TA_BOTTOM | TA_BASELINE)) ||
        (options & ETO_PDY) || !GetTextExtentPoint32W(dc, text, length, &extent)) {
        return false;
    }
    long long left = x;
    long long right = static_cast<long long>(x) + extent.cx;
    if (dx) {
        long long pen = x;
        for (int i = 0; i < length; ++i) {
            pen += dx[i];
            left = std::min(left, pen);
            right = std::max(right, pen);
        }
    }
    const long long room = extent.cy;
    auto bound = [](long long value) {
        return static_cast<LONG>(std::clamp<long long>(value, INT_MIN / 2, INT_MAX / 2));
    };
    RECT box{bound(left - room), bound(y), bound(right + room),
             bound(static_cast<long long>(y) + extent.cy)};
    if ((options & ETO_CLIPPED) && rect && !IntersectRect(&box, &box, rect)) {
        box = RECT{};
    }
    if ((options & ETO_OPAQUE) && rect) {
        UnionRect(&box, &box, rect);
    }
    return IsRectEmpty(&box) || !RectVisible(dc, &box);
}

// True when `module` is the text services' msctf.dll, known by its file name: asking the
// loader for "msctf.dll" by name searches the disk when it is not loaded.
bool IsTextServicesModule(HMODULE module) noexcept {
    if (!module) {
        return false;
    }
    wchar_t path[1024];
    const DWORD length = GetModuleFileNameW(module, path, ARRAYSIZE(path));
    if (length == 0 || length >= ARRAYSIZE(path)) {
        return false;
    }
    const wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\' && name[-1] != L'/') {
        --name;
    }
    return EqualsIgnoringAsciiCase(std::wstring_view(name, path + length - name), L"msctf.dll");
}

}  // namespace

int WINAPI UnhookedDrawTextCallback(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                                    LPARAM lParam) noexcept {
    const int height = Unhooked<HookDrawTextW>()(dc, text, count, rect, format);
    if (lParam) {
        *reinterpret_cast<int*>(lParam) = height;
    }
    return height;
}

namespace Hook {

int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) noexcept {
    auto drawText = Unhooked<HookDrawTextW>();
    const DWORD thread = GetCurrentThreadId();
    // Measuring, nothing to draw, or a DrawTextW made while text is drawn with alpha on this
    // thread (by a DrawThemeTextEx that draws through DrawTextW, say): unchanged.
    if ((format & DT_CALCRECT) || IsEmptyText(text, count) || !rect || InOwnTextDrawing(thread) ||
        ThemeTextActiveSet.Contains(thread)) {
        return drawText(dc, text, count, rect, format);
    }
    if (TextBoxHidden(dc, *rect)) {
        ThreadSet::Scope inDrawing(DrawTextDrawing, thread);
        return WithNothingVisible(dc, [&] { return drawText(dc, text, count, rect, format); });
    }
    int height = 0;
    if (DrawTextComposited(dc, text, count, rect, format, &height)) {
        return height;
    }
    // Text is never lost: what could not be drawn with alpha is drawn the plain way.
    return drawText(dc, text, count, rect, format);
}

int WINAPI MyDrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                         LPDRAWTEXTPARAMS params) noexcept {
    const DWORD thread = GetCurrentThreadId();
    if (params || (format & DT_CALCRECT) || DrawTextExDrawing.Contains(thread) ||
        InOwnTextDrawing(thread) || ThemeTextActiveSet.Contains(thread)) {
        return Unhooked<HookDrawTextExW>()(dc, text, count, rect, format, params);
    }
    ThreadSet::Scope inDrawing(DrawTextExDrawing, thread);
    if (!inDrawing.entered()) {
        return Unhooked<HookDrawTextExW>()(dc, text, count, rect, format, params);
    }
    return MyDrawTextW(dc, text, count, rect, format);
}

BOOL WINAPI MyExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                          UINT count, const INT* dx) noexcept {
    // The hook enters by a jump, so this is an address in the code that called ExtTextOutW.
    const void* caller = FROSTVANE_RETURN_ADDRESS();
    auto extTextOut = Unhooked<HookExtTextOutW>();
    const DWORD thread = GetCurrentThreadId();
    const DWORD callerError = GetLastError();

    // Only threads outside folder windows (or showing the Control Panel) are redirected,
    // never the text services' own drawing, glyph indices, re-entries or empty text. The
    // caller's module is looked at last: the other tests settle most calls for less.
    const bool redirect =
        IsExcludedThread() && !(options & (ETO_GLYPH_INDEX | ETO_IGNORELANGUAGE)) &&
        !InOwnTextDrawing(thread) && count <= INT_MAX &&
        !IsEmptyText(text, static_cast<int>(count)) && !ThemeTextActiveSet.Contains(thread) &&
        !IsTextServicesModule(ModuleFromAddress(caller));
    SetLastError(callerError);
    if (!redirect) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    ThreadSet::Scope inDrawing(ExtTextOutDrawing, thread);
    if (!inDrawing.entered()) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }

    const int length = static_cast<int>(count);
    if (ExtTextHidden(dc, x, y, options, rect, text, length, dx)) {
        return WithNothingVisible(
            dc, [&] { return extTextOut(dc, x, y, options, rect, text, count, dx); });
    }
    RECT textRect;
    if ((options & (ETO_OPAQUE | ETO_CLIPPED)) && rect) {
        textRect = *rect;
    } else {
        textRect = RECT{x, y, x, y};
        Unhooked<HookDrawTextW>()(dc, text, length, &textRect, DT_CALCRECT | DT_SINGLELINE);
    }

    if (!dx) {
        int height = 0;
        if (DrawTextComposited(dc, text, length, &textRect, DT_SINGLELINE, &height)) {
            return TRUE;
        }
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }

    // Wide enough for the advances too, so that text set wider than its natural extent is
    // not cut off at the buffer's edge.
    long long advanced = 0;
    for (int i = 0; i < length; ++i) {
        advanced += dx[i];
    }
    const long long natural = textRect.right - textRect.left;
    const long long width = std::clamp(std::max(natural, advanced), 0LL, (long long)INT_MAX / 2);
    const RECT box{x, y, static_cast<LONG>(x + width), y + (textRect.bottom - textRect.top)};
    const bool clipped = (options & ETO_CLIPPED) != 0;
    if (clipped) {
        SaveDC(dc);
        IntersectClipRect(dc, textRect.left, textRect.top, textRect.right, textRect.bottom);
    }
    BOOL result = TRUE;
    if (!DrawRunsComposited(dc, text, length, dx, box)) {
        result = extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    if (clipped) {
        RestoreDC(dc, -1);
    }
    return result;
}

}  // namespace Hook

}  // namespace Frostvane
