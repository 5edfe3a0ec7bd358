// The plain GDI text detours: text redirected into a transparent paint buffer and drawn
// with alpha.
#include "paint/gdi_text.h"

#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/detours.h"
#include "paint/font_ink.h"
#include "paint/menu_theme.h"
#include "paint/theme_text.h"
#include "platform/pe_image.h"
#include "platform/scoped.h"
#include "platform/text.h"
#include "platform/thread_cache.h"
#include "platform/thread_set.h"
#include "tracking/thread_registry.h"

#include <uxtheme.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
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
    const FolderView* view = record ? record->Drawn() : nullptr;
    return view ? view->Frame() : nullptr;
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

// One redirected ExtTextOutW: the caller's arguments and DC state, the box its glyphs lie
// in, and what the drawing callback reports back.
struct ExtTextOutCall {
    HDC dc;
    int x;
    int y;
    UINT options;
    const RECT* rect;
    LPCWSTR text;
    UINT count;
    const INT* dx;
    HGDIOBJ font = nullptr;
    UINT align = 0;
    int characterExtra = 0;
    POINT start{};  // the current position before the drawing, with TA_UPDATECP
    RECT box{};     // in the caller's logical coordinates
    bool drawn = false;
    POINT moved{};  // the current position after the drawing
};

// Draws the caller's ExtTextOutW with the unhooked function into the DC uxtheme hands over,
// placed relative to the rectangle handed with it, which stands for the call's box (it may
// be a rectangle of another DC than the buffer). The DC's font, alignment and spacing are
// the caller's; the colour is uxtheme's, as DTTOPTS asked. The opaque rectangle is filled on
// the caller's DC beforehand, so that what uxtheme makes of this drawing holds glyphs only.
int WINAPI UnhookedExtTextOutCallback(HDC dc, LPWSTR, int, LPRECT rect, UINT,
                                      LPARAM lParam) noexcept {
    auto* call = reinterpret_cast<ExtTextOutCall*>(lParam);
    if (!call || !rect) {
        return 0;
    }
    const int shiftX = rect->left - call->box.left;
    const int shiftY = rect->top - call->box.top;
    // What this changes on uxtheme's DC goes back afterwards: the caller's font must not
    // stay selected into a DC that outlives the call. Selecting a font makes GDI realize
    // it, so a DC that has the caller's font already keeps it.
    const HGDIOBJ font =
        GetCurrentObject(dc, OBJ_FONT) == call->font ? nullptr : SelectObject(dc, call->font);
    const UINT align = SetTextAlign(dc, call->align);
    const int characterExtra = SetTextCharacterExtra(dc, call->characterExtra);
    const int mode = SetBkMode(dc, TRANSPARENT);
    RECT clip{};
    if (call->rect) {
        clip = *call->rect;
        OffsetRect(&clip, shiftX, shiftY);
    }
    POINT position{};
    const bool updatesPosition = (call->align & TA_UPDATECP) != 0;
    if (updatesPosition) {
        MoveToEx(dc, call->start.x + shiftX, call->start.y + shiftY, &position);
    }
    const BOOL drawn = Unhooked<HookExtTextOutW>()(
        dc, call->x + shiftX, call->y + shiftY, call->options & ~ETO_OPAQUE,
        call->rect ? &clip : nullptr, call->text, call->count, call->dx);
    POINT moved{};
    if (updatesPosition && GetCurrentPositionEx(dc, &moved)) {
        // Each callback starts from the same position: uxtheme may call back more than once.
        call->moved = POINT{moved.x - shiftX, moved.y - shiftY};
    }
    if (updatesPosition) {
        MoveToEx(dc, position.x, position.y, nullptr);
    }
    if (mode) {
        SetBkMode(dc, mode);
    }
    if (characterExtra != INT_MIN) {  // 0x80000000: it failed
        SetTextCharacterExtra(dc, characterExtra);
    }
    if (align != GDI_ERROR) {
        SetTextAlign(dc, align);
    }
    if (font) {
        SelectObject(dc, font);
    }
    call->drawn = call->drawn || drawn;
    return drawn;
}

long long Clamped(long long value) noexcept {
    return std::clamp(value, static_cast<long long>(INT_MIN) / 2,
                      static_cast<long long>(INT_MAX) / 2);
}

// True when the DC's logical units are its pixels, only moved: no mapping mode but MM_TEXT,
// no world transform, no mirroring. The paint buffer's DC has pixels for units, and BitBlt
// reflects onto a mirrored DC, so the buffer would come back glyphs and all.
bool IsPixelAligned(HDC dc) noexcept {
    if (GetMapMode(dc) != MM_TEXT || (GetLayout(dc) & LAYOUT_RTL)) {
        return false;
    }
    XFORM form{};
    return GetGraphicsMode(dc) != GM_ADVANCED ||
           (GetWorldTransform(dc, &form) && form.eM11 == 1.0f && form.eM12 == 0.0f &&
            form.eM21 == 0.0f && form.eM22 == 1.0f && form.eDx == 0.0f && form.eDy == 0.0f);
}

// True when every character of the text is one that FontInk bounds.
bool InkIsBounded(LPCWSTR text, UINT count) noexcept {
    for (UINT i = 0; i < count; ++i) {
        if (text[i] < FontInkFirst || text[i] > FontInkLast) {
            return false;
        }
    }
    return true;
}

// The rectangle, in the caller's logical coordinates, that holds every pixel the unhooked
// ExtTextOutW's glyphs can touch: the text's cells where the alignment puts them from the
// reference point, widened by what the font's glyphs can reach past their cells (overhangs,
// italics) and a pixel of anti-aliasing, cut by the ETO_CLIPPED rectangle. False when the
// DC's font cannot be measured.
bool TextBox(HDC dc, const ExtTextOutCall& call, POINT origin, RECT* box) noexcept {
    TEXTMETRICW metrics{};
    if (!GetTextMetricsW(dc, &metrics)) {
        return false;
    }
    // How far ink reaches past the cells: the font's own bound where it has one, otherwise
    // a generous share of the line's height.
    FontInk ink{};
    const bool bounded = InkIsBounded(call.text, call.count);
    if (!bounded || !FontInkOf(dc, call.font, metrics, &ink)) {
        const int padX = metrics.tmHeight / 2 + metrics.tmOverhang;
        const int padY = metrics.tmHeight / 4 + 1;
        ink = FontInk{padX, padX, metrics.tmMaxCharWidth + padX, padY, padY};
    }
    // A black box holds every pixel its outline covers; ClearType's filter spreads the
    // pixels sideways by one more.
    constexpr long long Antialiasing = 1;

    // Ink relative to the origin: from the first pen position to the last glyph's.
    long long left = 0;
    long long right = 0;
    long long up = 0;
    long long down = 0;
    long long total = 0;  // what the alignment moves the text by
    if (call.dx) {
        const bool pairs = (call.options & ETO_PDY) != 0;
        long long penX = 0;
        long long penY = 0;
        for (UINT i = 0; i < call.count; ++i) {
            left = std::min(left, penX);  // glyph i is drawn from here
            right = std::max(right, penX);
            up = std::min(up, penY);
            down = std::max(down, penY);
            penX += call.dx[pairs ? 2 * i : i];
            penY += pairs ? call.dx[2 * i + 1] : 0;
        }
        total = penX;
        // Read right to left, or holding characters that may be (any beyond ASCII), the
        // glyphs take the advances in another order: their pens lie up to the end.
        if ((call.options & ETO_RTLREADING) || (call.align & TA_RTLREADING) || !bounded) {
            left = std::min(left, penX);
            right = std::max(right, penX);
        }
        left -= ink.left;
        right += ink.width;  // each glyph's ink from its pen position
    } else {
        SIZE extent{};
        if (!GetTextExtentPoint32W(dc, call.text, static_cast<int>(call.count), &extent)) {
            return false;
        }
        total = extent.cx;
        // Each glyph's cell lies within the extent, wherever shaping or reading order puts
        // it; a negative spacing draws the last glyph past the extent by that much.
        left = -ink.left;
        right = extent.cx + ink.right + std::max(0, -call.characterExtra);
    }
    // ExtTextOutW's page says neither which way ETO_PDY's vertical displacements go nor
    // whether the character spacing adds to lpDx's advances: the box allows for either.
    const long long reachY = std::max(-up, down);
    up = -reachY;
    down = reachY;
    const long long spacing = call.dx ? std::llabs(static_cast<long long>(call.characterExtra)) *
                                            static_cast<long long>(call.count)
                                      : 0;
    left -= spacing + Antialiasing;
    right += spacing + Antialiasing;

    const UINT horizontal = call.align & (TA_LEFT | TA_RIGHT | TA_CENTER);
    const UINT vertical = call.align & (TA_TOP | TA_BOTTOM | TA_BASELINE);
    const long long shiftX =
        horizontal == TA_RIGHT ? -total : (horizontal == TA_CENTER ? -total / 2 : 0);
    const long long top = vertical == TA_BASELINE ? -metrics.tmAscent
                          : vertical == TA_BOTTOM ? -metrics.tmHeight
                                                  : 0;
    const long long boxLeft = origin.x + shiftX + left;
    const long long boxRight = origin.x + shiftX + right;
    const long long boxTop = origin.y + top + up - ink.above;
    const long long boxBottom = origin.y + top + metrics.tmHeight + down + ink.below;

    RECT text{static_cast<LONG>(Clamped(boxLeft)), static_cast<LONG>(Clamped(boxTop)),
              static_cast<LONG>(Clamped(boxRight)), static_cast<LONG>(Clamped(boxBottom))};
    if (call.rect && (call.options & ETO_CLIPPED)) {
        RECT given = *call.rect;
        if (given.left > given.right) {
            std::swap(given.left, given.right);
        }
        if (given.top > given.bottom) {
            std::swap(given.top, given.bottom);
        }
        if (!IntersectRect(&text, &text, &given)) {
            text = RECT{};
        }
    }
    *box = text;
    return true;
}

// Draws the call's glyphs with alpha into a transparent buffer over its box, in one
// composited drawing whose callback is the unhooked ExtTextOutW. False when the callback
// never drew (no buffer, no "Menu" theme, a failed or callback-less drawing): nothing of the
// glyphs reached the DC then.
bool DrawExtTextComposited(ExtTextOutCall& call) noexcept {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    options.dwFlags = DTT_TEXTCOLOR | DTT_CALLBACK | DTT_COMPOSITED;
    options.crText = GetTextColor(call.dc);
    options.pfnDrawTextCallback = UnhookedExtTextOutCallback;
    options.lParam = reinterpret_cast<LPARAM>(&call);
    MenuTheme theme(ThemeWatchWindow());
    if (!theme.get()) {
        return false;
    }
    HRESULT result = E_FAIL;
    const bool painted = BufferedTextPaint(call.dc, &call.box, [&](HDC buffer) noexcept {
        auto draw = [&] {
            RECT box = call.box;
            return Unhooked<HookDrawThemeTextEx>()(theme.get(), buffer, 0, 0, call.text,
                                                   static_cast<int>(call.count),
                                                   DT_SINGLELINE | DT_NOPREFIX, &box, &options);
        };
        result = draw();
        // A kept theme that fails may have gone stale: once more with a fresh one, unless
        // the callback drew already (then the glyphs are in the buffer).
        if (FAILED(result) && !call.drawn && theme.Renew() && theme.get()) {
            result = draw();
        }
    });
    return painted && SUCCEEDED(result) && call.drawn;
}

// True when no pixel of the call could show: its glyphs' box and its opaque rectangle lie
// wholly outside the clip region.
bool ExtTextHidden(const ExtTextOutCall& call) noexcept {
    RECT shown = call.box;
    if ((call.options & ETO_OPAQUE) && call.rect) {
        UnionRect(&shown, &shown, call.rect);
    }
    return IsRectEmpty(&shown) || !RectVisible(call.dc, &shown);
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

// Caller code already told apart: the text services' once found, and the last other
// caller's. Code is known by the stretch of pages of one image that holds it, as
// VirtualQuery reports them: a module loaded where another was unloaded shows another
// stretch, or is looked at afresh after its pages change.
struct KnownCode {
    const void* image = nullptr;
    const void* start = nullptr;
    SIZE_T size = 0;
    bool Holds(const MEMORY_BASIC_INFORMATION& info) const noexcept {
        return image && info.AllocationBase == image && info.BaseAddress == start &&
               info.RegionSize == size;
    }
};
SRWLOCK knownCodeLock = SRWLOCK_INIT;
KnownCode textServicesCode;
KnownCode otherCode;

// True when the code at `caller` is the text services' msctf.dll. Only code not seen last
// costs a look at its image's headers and file name.
bool IsTextServicesCaller(const void* caller) noexcept {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(caller, &info, sizeof info) || info.Type != MEM_IMAGE) {
        return false;  // no image at all: not the text services' module
    }
    {
        const SharedLock lock(knownCodeLock);
        if (textServicesCode.Holds(info)) {
            return true;
        }
        if (otherCode.Holds(info)) {
            return false;
        }
    }
    const bool textServices = IsTextServicesModule(ModuleFromAddress(caller));
    const ExclusiveLock lock(knownCodeLock);
    (textServices ? textServicesCode : otherCode) =
        KnownCode{info.AllocationBase, info.BaseAddress, info.RegionSize};
    return textServices;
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
        ThemeTextActiveSet.Contains(thread) || IsLeftAloneThread()) {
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

    // Only threads outside folder windows (or showing the Control Panel) are redirected,
    // never the text services' own drawing, glyph indices, re-entries or empty text, nor a
    // DC whose units are not its pixels. The caller's module is looked at last: the other
    // tests settle most calls for less. The test leaves the caller's last error for the call.
    bool redirect;
    {
        const KeepLastError callerError;
        const ThreadLook look = DrawnLook();
        redirect = (look == ThreadLook::NoFolderView || look == ThreadLook::Excluded) &&
                   !(options & (ETO_GLYPH_INDEX | ETO_IGNORELANGUAGE)) &&
                   !InOwnTextDrawing(thread) && count <= INT_MAX &&
                   !IsEmptyText(text, static_cast<int>(count)) &&
                   !ThemeTextActiveSet.Contains(thread) && IsPixelAligned(dc) &&
                   !IsTextServicesCaller(caller);
    }
    if (!redirect) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    ThreadSet::Scope inDrawing(ExtTextOutDrawing, thread);
    if (!inDrawing.entered()) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }

    ExtTextOutCall call{dc, x, y, options, rect, text, count, dx};
    call.font = GetCurrentObject(dc, OBJ_FONT);
    call.align = GetTextAlign(dc);
    call.characterExtra = GetTextCharacterExtra(dc);
    // With TA_UPDATECP the text starts at the current position, which it then moves.
    POINT origin{x, y};
    if ((call.align & TA_UPDATECP) && !GetCurrentPositionEx(dc, &origin)) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    call.start = origin;
    call.moved = origin;
    if (!TextBox(dc, call, origin, &call.box)) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    // Text that cannot show costs no buffer and no drawing; the call, made with nothing
    // visible, still answers and moves the current position as it would.
    if (ExtTextHidden(call)) {
        return WithNothingVisible(
            dc, [&] { return extTextOut(dc, x, y, options, rect, text, count, dx); });
    }
    if (IsRectEmpty(&call.box)) {
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    // The opaque rectangle as GDI fills it: the DC's background colour, its alpha left as
    // GDI leaves it, so that a black background stays as transparent as the window's others.
    if ((options & ETO_OPAQUE) && rect) {
        extTextOut(dc, x, y, ETO_OPAQUE, rect, nullptr, 0, nullptr);
    }
    if (!DrawExtTextComposited(call)) {
        // Text is never lost: what could not be drawn with alpha is drawn the plain way.
        return extTextOut(dc, x, y, options, rect, text, count, dx);
    }
    if (call.align & TA_UPDATECP) {
        MoveToEx(dc, call.moved.x, call.moved.y, nullptr);
    }
    return TRUE;
}

}  // namespace Hook

}  // namespace Frostvane
