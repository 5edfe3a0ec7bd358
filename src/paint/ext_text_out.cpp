// The ExtTextOutW detour: the caller's glyphs drawn with alpha through a transparent paint
// buffer, on threads whose text Explorer's folder windows do not show as their own.
#include "paint/ext_text_out.h"

#include "paint/detours.h"
#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/composited_text.h"
#include "paint/route_census.h"
#include "paint/text_services_caller.h"
#include "paint/theme_text.h"
#include "platform/scoped.h"
#include "tracking/thread_registry.h"

#include <uxtheme.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>

#if defined(_MSC_VER)
#include <intrin.h>
#define FROSTVANE_RETURN_ADDRESS() _ReturnAddress()
#else
#define FROSTVANE_RETURN_ADDRESS() __builtin_return_address(0)
#endif

namespace Frostvane {

namespace {

// True when `dc` has the call's font selected, or a font of the same LOGFONT.
bool HasFontOf(HDC dc, const ExtTextOutCall& call) noexcept {
    const HGDIOBJ current = GetCurrentObject(dc, OBJ_FONT);
    if (current == call.font) {
        return true;
    }
    LOGFONTW one{};
    if (!current || !call.fontRead || GetObjectW(current, sizeof one, &one) != sizeof one) {
        return false;
    }
    const LOGFONTW& other = call.logicalFont;
    const size_t faceLength = wcsnlen(one.lfFaceName, LF_FACESIZE);
    return faceLength == wcsnlen(other.lfFaceName, LF_FACESIZE) &&
           std::memcmp(&one, &other, offsetof(LOGFONTW, lfFaceName)) == 0 &&
           std::wmemcmp(one.lfFaceName, other.lfFaceName, faceLength) == 0;
}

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
    // it, so a DC that has the caller's font already, or one of its LOGFONT (the kept
    // buffer's, which draws the same glyphs), keeps it.
    const HGDIOBJ font = HasFontOf(dc, *call) ? nullptr : SelectObject(dc, call->font);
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

// The call's one composited drawing, whose callback is the unhooked ExtTextOutW. A failed
// drawing whose callback drew already is not made again: the glyphs are in the buffer.
class CompositedExtText final : public CompositedText {
public:
    explicit CompositedExtText(ExtTextOutCall& call) noexcept : call_(call) {}
    HRESULT Draw(HTHEME theme, HDC buffer, const DTTOPTS& options) noexcept override {
        RECT box = call_.box;
        return Unhooked<HookDrawThemeTextEx>()(theme, buffer, 0, 0, call_.text,
                                               static_cast<int>(call_.count),
                                               DT_SINGLELINE | DT_NOPREFIX, &box, &options);
    }
    bool MayRetry() const noexcept override { return !call_.drawn; }
    bool Drawn() const noexcept override { return call_.drawn; }
    TextAnswer Answer() const noexcept override {
        return TextAnswer{TRUE,
                          POINT{call_.moved.x - call_.start.x, call_.moved.y - call_.start.y}};
    }

private:
    ExtTextOutCall& call_;
};

// What decides the pixels of the call's glyphs, from where its text starts.
void KeyOfCall(const ExtTextOutCall& call, TextCacheQuery* query) noexcept {
    TextKey& key = query->key;
    key.Add(TextRoute::ExtTextOut);
    key.Add(call.options & ~ETO_OPAQUE);  // the opaque rectangle is filled on the caller's DC
    const long long reference[2] = {static_cast<long long>(call.x) - call.start.x,
                                    static_cast<long long>(call.y) - call.start.y};
    key.Add(reference);
    const bool hasRect = call.rect != nullptr;
    key.Add(hasRect);
    if (hasRect) {
        const long long rect[4] = {static_cast<long long>(call.rect->left) - call.start.x,
                                   static_cast<long long>(call.rect->top) - call.start.y,
                                   static_cast<long long>(call.rect->right) - call.start.x,
                                   static_cast<long long>(call.rect->bottom) - call.start.y};
        key.Add(rect);
    }
    key.Add(call.count);
    key.Append(call.text, static_cast<size_t>(call.count) * sizeof(wchar_t));
    const bool hasDx = call.dx != nullptr;
    key.Add(hasDx);
    if (hasDx) {
        const size_t advances = (call.options & ETO_PDY) ? 2 * static_cast<size_t>(call.count)
                                                         : static_cast<size_t>(call.count);
        key.Append(call.dx, advances * sizeof(INT));
    }
    query->origin = call.start;
}

// True when the composited drawing gives what GDI draws on the DC: its logical units are its
// pixels, only moved (the paint buffer's DC has pixels for units, and a mirrored DC would
// reflect the buffer, glyphs and all), no opaque background is drawn behind the text (the
// composited drawing has none), and no justification widens its spaces (which has no getter
// to hand it on by).
bool DrawsAsGdi(HDC dc, LPCWSTR text, UINT count) noexcept {
    return TextSurfaceOf(dc) == TextSurface::Pixels && GetBkMode(dc) != OPAQUE &&
           !JustifiesText(dc, text, count);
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

// Only threads outside folder windows (or showing the Control Panel) are redirected, never a
// frame left alone, the text services' own drawing, glyph indices, re-entries or empty text,
// nor a DC whose drawing the composited one cannot be. The caller's module is looked at last: the
// other tests settle most calls for less. The test leaves the caller's last error for the call.
bool IsRedirected(HDC dc, UINT options, LPCWSTR text, UINT count, const void* caller,
                  DWORD thread) noexcept {
    const KeepLastError callerError;
    const ThreadLook look = DrawnLook();
    return (look == ThreadLook::NoFolderView || look == ThreadLook::Excluded) &&
           !(options & (ETO_GLYPH_INDEX | ETO_IGNORELANGUAGE)) && !InOwnTextDrawing(thread) &&
           count <= INT_MAX && !IsEmptyText(text, static_cast<int>(count)) &&
           !ThemeTextActiveSet.Contains(thread) && DrawsAsGdi(dc, text, count) &&
           !IsTextServicesCaller(caller);
}

// Draws the call with alpha, or with nothing visible when it cannot show, and sets what it
// answers. False when the call is to be made as it came: nothing of it reached the DC.
bool DrawRedirected(ExtTextOutCall& call, BOOL* answer, bool* hidden) noexcept {
    auto extTextOut = Unhooked<HookExtTextOutW>();
    TakeFontOf(call.dc, &call);
    call.align = GetTextAlign(call.dc);
    call.characterExtra = GetTextCharacterExtra(call.dc);
    // With TA_UPDATECP the text starts at the current position, which it then moves.
    POINT origin{call.x, call.y};
    if ((call.align & TA_UPDATECP) && !GetCurrentPositionEx(call.dc, &origin)) {
        return false;
    }
    call.start = origin;
    call.moved = origin;
    if (!TextBox(call.dc, call, origin, &call.box)) {
        return false;
    }
    // Text that cannot show costs no buffer and no drawing; the call, made with nothing
    // visible, still answers and moves the current position as it would.
    if (ExtTextHidden(call)) {
        *hidden = true;
        *answer = WithNothingVisible(call.dc, [&] {
            return extTextOut(call.dc, call.x, call.y, call.options, call.rect, call.text,
                              call.count, call.dx);
        });
        return true;
    }
    if (IsRectEmpty(&call.box)) {
        return false;
    }
    // The opaque rectangle as GDI fills it: the DC's background colour, its alpha left as
    // GDI leaves it, so that a black background stays as transparent as the window's others.
    const bool opaque = (call.options & ETO_OPAQUE) && call.rect;
    if (opaque) {
        extTextOut(call.dc, call.x, call.y, ETO_OPAQUE, call.rect, nullptr, 0, nullptr);
    }
    CompositedExtText composited(call);
    TextCacheQuery query;
    KeyOfCall(call, &query);
    if (!DrawCompositedText(call.dc, call.box, UnhookedExtTextOutCallback,
                            reinterpret_cast<LPARAM>(&call), composited, &query)) {
        return false;  // text is never lost: it is drawn the plain way
    }
    if (query.hit) {
        call.moved =
            POINT{call.start.x + query.answer.moved.x, call.start.y + query.answer.moved.y};
    }
    if (call.align & TA_UPDATECP) {
        MoveToEx(call.dc, call.moved.x, call.moved.y, nullptr);
    }
    *answer = TRUE;
    return true;
}

}  // namespace

namespace Hook {

BOOL WINAPI MyExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text,
                          UINT count, const INT* dx) noexcept {
    const RouteCall census(Route::ExtTextOutW, dc);
    // The hook enters by a jump, so this is an address in the code that called ExtTextOutW.
    const void* caller = FROSTVANE_RETURN_ADDRESS();
    const DWORD thread = GetCurrentThreadId();
    if (IsRedirected(dc, options, text, count, caller, thread)) {
        ThreadSet::Scope inDrawing(ExtTextOutDrawing, thread);
        ExtTextOutCall call{dc, x, y, options, rect, text, count, dx};
        BOOL answer = FALSE;
        // A redirected call leaves the caller's last error as GDI's does, never the buffer's;
        // one made with nothing visible leaves its own.
        const DWORD callerError = GetLastError();
        bool hidden = false;
        const bool drawn = inDrawing.entered() && DrawRedirected(call, &answer, &hidden);
        if (!hidden) {
            SetLastError(callerError);
        }
        if (drawn) {
            return answer;
        }
    }
    return Unhooked<HookExtTextOutW>()(dc, x, y, options, rect, text, count, dx);
}

}  // namespace Hook

}  // namespace Frostvane
