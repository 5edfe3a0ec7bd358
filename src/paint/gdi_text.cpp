// The DrawTextW and DrawTextExW detours: text redirected into a transparent paint buffer and
// drawn with alpha.
#include "paint/gdi_text.h"

#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/composited_text.h"
#include "paint/detours.h"
#include "paint/route_census.h"
#include "paint/theme_text.h"
#include "tracking/thread_registry.h"

#include <uxtheme.h>

#include <climits>
#include <cwchar>

namespace Frostvane {

namespace {

// Threads inside MyDrawTextExW, whose DrawTextW is redirected once, not twice.
ThreadSet DrawTextExDrawing;

// Mirrors a DC for its lifetime so that `rect` covers the same pixels as before, from the
// other side: text laid out in it lands as on a mirrored DC. Nothing with no rectangle.
class MirroredInPlace {
public:
    MirroredInPlace(HDC dc, const RECT* rect) noexcept : dc_(rect ? dc : nullptr) {
        if (!dc_) {
            return;
        }
        layout_ = GetLayout(dc);
        mapMode_ = GetMapMode(dc);
        POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->top}};
        if (layout_ == GDI_ERROR || !GetWindowOrgEx(dc, &origin_) || !LPtoDP(dc, corners, 2) ||
            SetLayout(dc, layout_ | LAYOUT_RTL) == GDI_ERROR) {
            dc_ = nullptr;
            return;
        }
        // The rectangle's left edge goes where its right edge was; how the window origin
        // moves the pixels is measured, not assumed.
        POINT left{rect->left, rect->top};
        POINT moved{rect->left, rect->top};
        LPtoDP(dc, &left, 1);
        SetWindowOrgEx(dc, origin_.x + 1, origin_.y, nullptr);
        LPtoDP(dc, &moved, 1);
        const int step = moved.x - left.x;
        if (step == 1 || step == -1) {
            SetWindowOrgEx(dc, origin_.x + (corners[1].x - left.x) * step, origin_.y, nullptr);
        }
    }
    ~MirroredInPlace() {
        if (dc_) {
            SetLayout(dc_, layout_);
            SetMapMode(dc_, mapMode_);
            SetWindowOrgEx(dc_, origin_.x, origin_.y, nullptr);
        }
    }
    MirroredInPlace(const MirroredInPlace&) = delete;
    MirroredInPlace& operator=(const MirroredInPlace&) = delete;

private:
    HDC dc_;
    DWORD layout_ = 0;
    int mapMode_ = MM_TEXT;
    POINT origin_{};
};

// What the drawing callback's out-value holds until the unhooked DrawTextW has run.
constexpr int NotDrawn = INT_MIN;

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

// The rectangle to lay the text out in: the caller's, or for DT_NOCLIP text that spills past
// it, one that holds the spill (see SpillLayout); `whole` says whether it holds all of it.
RECT LayoutOf(HDC dc, LPCWSTR text, int count, const RECT& rect, UINT format,
              bool* whole) noexcept {
    *whole = true;
    if (!(format & DT_NOCLIP)) {
        return rect;
    }
    RECT measured = rect;
    if (!Unhooked<HookDrawTextW>()(dc, text, count, &measured, MeasuringFormat(format))) {
        return rect;
    }
    return SpillLayout(rect, format,
                       SIZE{measured.right - measured.left, measured.bottom - measured.top}, whole);
}

// What decides the pixels of the text laid out in `rect`, from its top-left corner; a text
// that DrawTextW may write back (DT_MODIFYSTRING) is never taken from the cache.
void KeyOfDrawText(LPCWSTR text, int count, const RECT& rect, UINT format,
                   TextCacheQuery* query) noexcept {
    TextKey& key = query->key;
    const size_t length = count == -1 ? wcslen(text) : static_cast<size_t>(count < 0 ? 0 : count);
    if ((format & DT_MODIFYSTRING) || count < -1) {
        key.Refuse();
    }
    key.Add(TextRoute::DrawText);
    key.Add(format);
    query->AddTextIn(rect, text, length);
}

// The composited drawing of one DrawTextW, laid out in the caller's whole rectangle, whose
// callback is the unhooked DrawTextW.
class CompositedDrawText final : public CompositedText {
public:
    CompositedDrawText(LPCWSTR text, int count, LPRECT rect, UINT format) noexcept
        : text_(text), count_(count), rect_(rect), format_(format) {}
    HRESULT Draw(HTHEME theme, HDC buffer, const DTTOPTS& options) noexcept override {
        return Hook::MyDrawThemeTextEx(theme, buffer, 0, 0, text_, count_, format_, rect_,
                                       &options);
    }
    bool Drawn() const noexcept override { return drawing.height != NotDrawn; }
    TextAnswer Answer() const noexcept override { return TextAnswer{drawing.height, {}}; }

    DrawTextCall drawing;

private:
    LPCWSTR text_;
    int count_;
    LPRECT rect_;
    UINT format_;
};

// Draws the text with alpha into a transparent buffer over the part of `rect` it can put ink
// in and blends it onto the DC. False when nothing reached the DC that way.
bool DrawTextComposited(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format,
                        int* height) noexcept {
    ThreadSet::Scope inDrawing(DrawTextDrawing, GetCurrentThreadId());
    if (!inDrawing.entered()) {
        return false;
    }
    CompositedDrawText composited(text, count, rect, format);
    composited.drawing.characterExtra = GetTextCharacterExtra(dc);
    composited.drawing.mirrored = TextSurfaceOf(dc) == TextSurface::MirroredPixels;
    const RECT box = InkBox(dc, text, count, *rect, format);
    TextCacheQuery query;
    KeyOfDrawText(text, count, *rect, format, &query);
    if (!DrawCompositedText(dc, box, UnhookedDrawTextCallback,
                            reinterpret_cast<LPARAM>(&composited.drawing), composited, &query)) {
        return false;
    }
    *height = query.hit ? query.answer.value : composited.drawing.height;
    return true;
}

}  // namespace

int WINAPI UnhookedDrawTextCallback(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                                    LPARAM lParam) noexcept {
    auto* drawing = reinterpret_cast<DrawTextCall*>(lParam);
    // uxtheme may hand over a DC of its own, without the caller's spacing or layout.
    const int characterExtra =
        drawing ? SetTextCharacterExtra(dc, drawing->characterExtra) : INT_MIN;
    const MirroredInPlace mirrored(dc, drawing && drawing->mirrored ? rect : nullptr);
    const int height = Unhooked<HookDrawTextW>()(dc, text, count, rect, format);
    if (characterExtra != INT_MIN) {  // 0x80000000: it failed
        SetTextCharacterExtra(dc, characterExtra);
    }
    if (drawing) {
        drawing->height = height;
    }
    return height;
}

namespace Hook {

int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) noexcept {
    const RouteCall census(Route::DrawTextW, dc);
    auto drawText = Unhooked<HookDrawTextW>();
    const DWORD thread = GetCurrentThreadId();
    // Measuring, nothing to draw, or a DrawTextW made while text is drawn with alpha on this
    // thread (by a DrawThemeTextEx that draws through DrawTextW, say): unchanged.
    // A frame left alone gets its text as Explorer draws it, and so does a DC in a state the
    // composited drawing cannot reproduce. GDI fills an opaque background behind each line,
    // which the composited drawing has not: outside folder windows such text is GDI's, on
    // them the text keeps its alpha on the window's black.
    if ((format & DT_CALCRECT) || IsEmptyText(text, count) || !rect || InOwnTextDrawing(thread) ||
        ThemeTextActiveSet.Contains(thread) || IsLeftAloneThread() ||
        !TextStateComposable(dc, text, count, true) ||
        (GetBkMode(dc) == OPAQUE && !OnFolderWindowThread())) {
        return drawText(dc, text, count, rect, format);
    }
    // Spill that no rectangle grown on one side holds (centred text, say) would be cut:
    // outside folder windows GDI draws it; on them the glyphs keep their alpha, cut.
    bool whole = true;
    RECT layout = LayoutOf(dc, text, count, *rect, format, &whole);
    if (!whole && !OnFolderWindowThread()) {
        return drawText(dc, text, count, rect, format);
    }
    if (TextBoxHidden(dc, layout)) {
        ThreadSet::Scope inDrawing(DrawTextDrawing, thread);
        return WithNothingVisible(dc, [&] { return drawText(dc, text, count, rect, format); });
    }
    // A successful call leaves the caller's last error as GDI's does, never the buffer's.
    const DWORD callerError = GetLastError();
    int height = 0;
    const bool composited = DrawTextComposited(dc, text, count, &layout, format, &height);
    SetLastError(callerError);
    if (composited) {
        return height;
    }
    // Text is never lost: what could not be drawn with alpha is drawn the plain way.
    return drawText(dc, text, count, rect, format);
}

int WINAPI MyDrawTextExW(HDC dc, LPWSTR text, int count, LPRECT rect, UINT format,
                         LPDRAWTEXTPARAMS params) noexcept {
    const RouteCall census(Route::DrawTextExW, dc);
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

}  // namespace Hook

}  // namespace Frostvane
