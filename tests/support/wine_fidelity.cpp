// The Wine fidelity layer: where Wine 8 behaves otherwise than Windows, the Windows
// behaviour, written from the Win32 documentation (wine_fidelity.h lists each); hooked with
// this DLL's own copy of the hook engine.
#define WINE_FIDELITY_BUILD
#include "wine_fidelity.h"

#include <usp10.h>
#include <vssym32.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "dib.h"
#include "hook_engine.h"

namespace {

// ---- class names -------------------------------------------------------------------------

struct NamedTheme {
    HTHEME theme;
    wchar_t name[64];
};

SRWLOCK namesLock = SRWLOCK_INIT;
NamedTheme names[128];

// ---- DrawThemeTextEx ---------------------------------------------------------------------

using DrawThemeTextExFn = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT,
                                           const DTTOPTS*);
DrawThemeTextExFn originalDrawThemeTextEx;

// What the text is drawn with: the part's theme font when it has one, otherwise the DC's;
// the options' colour, otherwise the part's text colour, otherwise the DC's.
struct TextStyle {
    bool hasThemeFont = false;
    LOGFONTW themeFont{};
    COLORREF color = 0;

    TextStyle(HTHEME theme, HDC dc, int part, int state, const DTTOPTS& options) {
        hasThemeFont = SUCCEEDED(GetThemeFont(theme, dc, part, state, TMT_FONT, &themeFont));
        COLORREF themeColor = 0;
        if (options.dwFlags & DTT_TEXTCOLOR) {
            color = options.crText;
        } else if (SUCCEEDED(GetThemeColor(theme, part, state, TMT_TEXTCOLOR, &themeColor))) {
            color = themeColor;
        } else {
            color = GetTextColor(dc);
        }
    }

    // What `dc` is to draw with when `source` is the caller's DC: a font of the same
    // LOGFONT draws the same glyphs. False when the DC's font cannot be read.
    bool FontFor(HDC source, LOGFONTW* font) const {
        if (hasThemeFont) {
            *font = themeFont;
            return true;
        }
        HGDIOBJ current = GetCurrentObject(source, OBJ_FONT);
        return current && GetObjectW(current, sizeof *font, font) == sizeof *font;
    }

    // `dc` takes this style's colour, and without a callback the rest of the text state of
    // `source` too. A callback is promised only a DC "to use for drawing": it gets the font
    // and colour that DrawThemeTextEx documents, and the defaults of a new DC else.
    void ApplyTo(HDC dc, HDC source, const DTTOPTS& options) const {
        SetTextColor(dc, color);
        SetBkMode(dc, TRANSPARENT);
        if ((options.dwFlags & DTT_CALLBACK) && options.pfnDrawTextCallback) {
            SetBkColor(dc, RGB(255, 255, 255));
            SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
            SetTextCharacterExtra(dc, 0);
            return;
        }
        SetBkColor(dc, GetBkColor(source));
        SetTextAlign(dc, GetTextAlign(source));
        SetTextCharacterExtra(dc, GetTextCharacterExtra(source));
    }
};

int DrawText(const DTTOPTS& options, HDC dc, LPCWSTR text, int count, RECT rect, DWORD flags) {
    if ((options.dwFlags & DTT_CALLBACK) && options.pfnDrawTextCallback) {
        return options.pfnDrawTextCallback(dc, const_cast<LPWSTR>(text), count, &rect, flags,
                                           options.lParam);
    }
    return DrawTextW(dc, text, count, &rect, flags);
}

// Each thread's scratch surface: a 32-bit top-down DIB with a memory DC drawing into it,
// kept between drawings (making a DIB section is what costs) with the one clip region its
// drawings set and a font of the LOGFONT they last asked for, and freed when the thread
// ends. Under Wine, selecting a font into a DC costs more than drawing a short text with it,
// and so does RestoreDC, which selects the DC's font again; so each drawing sets all the
// state it is promised instead of saving and restoring the DC, and a drawing that leaves any
// other state of the DC changed gets the surface thrown away after it: the next drawing
// starts from a new DC's defaults, as with SaveDC and RestoreDC.
DWORD surfaceSlot = TLS_OUT_OF_INDEXES;

class Surface {
public:
    // The calling thread's surface, grown to at least width x height; null on failure.
    static Surface* ForThread(int width, int height) {
        if (surfaceSlot == TLS_OUT_OF_INDEXES) {
            return nullptr;
        }
        auto* surface = static_cast<Surface*>(TlsGetValue(surfaceSlot));
        if (surface && surface->dib_.width() >= width && surface->dib_.height() >= height) {
            return surface;
        }
        const int newWidth =
            surface && surface->dib_.width() > width ? surface->dib_.width() : width;
        const int newHeight =
            surface && surface->dib_.height() > height ? surface->dib_.height() : height;
        delete surface;
        surface = new (std::nothrow) Surface(newWidth, newHeight);
        if (surface && (!surface->dib_.ok() || !surface->clip_)) {
            delete surface;
            surface = nullptr;
        }
        TlsSetValue(surfaceSlot, surface);
        return surface;
    }

    static void ReleaseForThread() {
        if (surfaceSlot != TLS_OUT_OF_INDEXES) {
            delete static_cast<Surface*>(TlsGetValue(surfaceSlot));
            TlsSetValue(surfaceSlot, nullptr);
        }
    }

    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() {
        if (font_) {
            SelectObject(dib_.dc(), originalFont_);
            DeleteObject(font_);
        }
        if (clip_) {
            DeleteObject(clip_);
        }
    }

    HDC dc() const { return dib_.dc(); }
    uint32_t* row(int y) const { return dib_.pixels() + static_cast<size_t>(y) * dib_.width(); }
    void Fill(int top, int bottom, int width, uint32_t fill) {
        for (int y = top; y < bottom; ++y) {
            uint32_t* pixels = row(y);
            std::fill(pixels, pixels + width, fill);
        }
    }
    // Only drawing inside the rectangle reaches the surface.
    void Clip(int left, int top, int right, int bottom) {
        SetRectRgn(clip_, left, top, right, bottom);
        SelectClipRgn(dib_.dc(), clip_);
    }
    // Selects a font of `logical`, made once for as long as the drawings ask for it.
    bool UseFont(const LOGFONTW& logical) {
        if (font_ && std::memcmp(&fontLogical_, &logical, sizeof logical) == 0) {
            return true;
        }
        HFONT font = CreateFontIndirectW(&logical);
        if (!font) {
            return false;
        }
        const HGDIOBJ previous = SelectObject(dib_.dc(), font);
        if (!previous) {
            DeleteObject(font);
            return false;
        }
        if (font_) {
            DeleteObject(font_);
        } else {
            originalFont_ = previous;
        }
        font_ = font;
        fontLogical_ = logical;
        return true;
    }

    // What of the DC a drawing could leave changed for the next: what is selected into it
    // and every attribute that has a getter (text justification, which has none, is set
    // before each drawing).
    struct State {
        HGDIOBJ objects[5];
        COLORREF colors[2];
        int modes[10];
        POINT points[4];
        SIZE extents[2];
    };
    State StateNow() const {
        HDC dc = dib_.dc();
        State state{};
        const UINT kinds[5] = {OBJ_FONT, OBJ_BRUSH, OBJ_PEN, OBJ_BITMAP, OBJ_PAL};
        for (int i = 0; i < 5; ++i) {
            state.objects[i] = GetCurrentObject(dc, kinds[i]);
        }
        state.colors[0] = GetTextColor(dc);
        state.colors[1] = GetBkColor(dc);
        const int modes[10] = {GetBkMode(dc),
                               static_cast<int>(GetTextAlign(dc)),
                               GetTextCharacterExtra(dc),
                               GetMapMode(dc),
                               GetGraphicsMode(dc),
                               GetROP2(dc),
                               GetPolyFillMode(dc),
                               GetStretchBltMode(dc),
                               static_cast<int>(GetLayout(dc)),
                               GetArcDirection(dc)};
        std::memcpy(state.modes, modes, sizeof modes);
        GetWindowOrgEx(dc, &state.points[0]);
        GetViewportOrgEx(dc, &state.points[1]);
        GetBrushOrgEx(dc, &state.points[2]);
        GetCurrentPositionEx(dc, &state.points[3]);
        GetWindowExtEx(dc, &state.extents[0]);
        GetViewportExtEx(dc, &state.extents[1]);
        return state;
    }
    static bool Same(const State& one, const State& other) {
        return std::memcmp(&one, &other, sizeof one) == 0;
    }

private:
    Surface(int width, int height) : dib_(width, height), clip_(CreateRectRgn(0, 0, 0, 0)) {}

    Dib dib_;
    HRGN clip_;
    HGDIOBJ originalFont_ = nullptr;
    HFONT font_ = nullptr;
    LOGFONTW fontLogical_{};
};

RECT DeviceRect(HDC dc, const RECT& logical) {
    POINT corners[2] = {{logical.left, logical.top}, {logical.right, logical.bottom}};
    LPtoDP(dc, corners, 2);
    RECT device{corners[0].x < corners[1].x ? corners[0].x : corners[1].x,
                corners[0].y < corners[1].y ? corners[0].y : corners[1].y,
                corners[0].x < corners[1].x ? corners[1].x : corners[0].x,
                corners[0].y < corners[1].y ? corners[1].y : corners[0].y};
    return device;
}

// Draws the text twice, over black and over white, on a surface of the layer's own; the two
// tell each pixel's coverage (alpha) and its premultiplied colour, which are blended over
// the target's pixels. Pixels the text does not touch stay exactly as they were. The
// drawing (and a callback) gets the rectangle in the surface's coordinates, not the
// target's: DTT_CALLBACK_PROC is promised a DC and a rectangle "in logical coordinates"
// where the text is to be drawn, never the caller's DC or rectangle.
bool DrawComposited(HDC dc, const TextStyle& style, const DTTOPTS& options, LPCWSTR text, int count,
                    const RECT& rect, DWORD flags) {
    DIBSECTION section{};
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    if (!bitmap || GetObjectW(bitmap, sizeof section, &section) != sizeof section ||
        section.dsBm.bmBitsPixel != 32 || !section.dsBm.bmBits) {
        return false;
    }
    RECT area = DeviceRect(dc, rect);
    const RECT bounds{0, 0, section.dsBm.bmWidth, section.dsBm.bmHeight};
    IntersectRect(&area, &area, &bounds);
    RECT clip{};
    if (GetClipBox(dc, &clip) != ERROR) {
        const RECT deviceClip = DeviceRect(dc, clip);
        IntersectRect(&area, &area, &deviceClip);
    }
    if (IsRectEmpty(&area)) {
        return true;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;

    // One surface in three bands of the text's size: the drawing over black, the same over
    // white, and the target's pixels under the text (copied so that rows run top-down).
    Surface* surface = Surface::ForThread(width, height * 3);
    if (!surface) {
        return false;
    }
    Surface& bands = *surface;
    bands.Fill(0, height, width, 0x00000000);
    bands.Fill(height, height * 2, width, 0x00FFFFFF);
    POINT windowOrigin{};
    POINT viewportOrigin{};
    GetWindowOrgEx(dc, &windowOrigin);
    GetViewportOrgEx(dc, &viewportOrigin);
    RECT onSurface = DeviceRect(dc, rect);
    OffsetRect(&onSurface, -area.left, -area.top);
    HDC layer = bands.dc();
    LOGFONTW font{};
    // The drawing leaves the DC otherwise than it found it: the surface goes after it.
    bool changed = false;
    if (!style.FontFor(dc, &font) || !bands.UseFont(font)) {
        SelectObject(layer, GetCurrentObject(dc, OBJ_FONT));
        changed = true;
    }
    style.ApplyTo(layer, dc, options);
    for (int band = 0; band < 2; ++band) {
        bands.Clip(0, band * height, width, (band + 1) * height);
        SetViewportOrgEx(layer, 0, band * height, nullptr);
        SetTextJustification(layer, 0, 0);
        const Surface::State before = bands.StateNow();
        DrawText(options, layer, text, count, onSurface, flags);
        changed = changed || !Surface::Same(bands.StateNow(), before);
    }
    SetViewportOrgEx(layer, 0, 0, nullptr);
    SelectClipRgn(layer, nullptr);
    const POINT logical{area.left - viewportOrigin.x + windowOrigin.x,
                        area.top - viewportOrigin.y + windowOrigin.y};
    BitBlt(layer, 0, height * 2, width, height, dc, logical.x, logical.y, SRCCOPY);
    GdiFlush();
    for (int y = 0; y < height; ++y) {
        const uint32_t* overBlack = bands.row(y);
        const uint32_t* overWhite = bands.row(y + height);
        uint32_t* under = bands.row(y + height * 2);
        for (int x = 0; x < width; ++x) {
            const uint32_t black = overBlack[x] & 0x00FFFFFF;
            const uint32_t white = overWhite[x] & 0x00FFFFFF;
            if (black == 0x000000 && white == 0xFFFFFF) {
                continue;
            }
            int alpha = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int overB = static_cast<int>((black >> shift) & 0xFF);
                const int overW = static_cast<int>((white >> shift) & 0xFF);
                int coverage = 255 - (overW - overB);
                coverage = coverage < 0 ? 0 : (coverage > 255 ? 255 : coverage);
                alpha = coverage > alpha ? coverage : alpha;
            }
            if (alpha == 0) {
                continue;
            }
            uint32_t& pixel = under[x];
            const uint32_t keep = static_cast<uint32_t>(255 - alpha);
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                uint32_t source = (black >> shift) & 0xFF;
                source = source > static_cast<uint32_t>(alpha) ? alpha : source;
                const uint32_t under = (pixel >> shift) & 0xFF;
                out |= (source + (under * keep + 127) / 255) << shift;
            }
            const uint32_t underAlpha = pixel >> 24;
            out |= (static_cast<uint32_t>(alpha) + (underAlpha * keep + 127) / 255) << 24;
            pixel = out;
        }
    }
    BitBlt(dc, logical.x, logical.y, width, height, layer, 0, height * 2, SRCCOPY);
    GdiFlush();
    if (changed) {
        Surface::ReleaseForThread();  // what the drawing selected goes with its DC
    }
    return true;
}

HRESULT WINAPI FidelityDrawThemeTextEx(HTHEME theme, HDC dc, int part, int state, LPCWSTR text,
                                       int count, DWORD flags, LPRECT rect,
                                       const DTTOPTS* options) {
    if (!options) {
        // Windows takes no options as all of them zero; Wine's reads through the pointer.
        DTTOPTS none{};
        none.dwSize = sizeof none;
        return originalDrawThemeTextEx(theme, dc, part, state, text, count, flags, rect, &none);
    }
    const DWORD completed = DTT_CALLBACK | DTT_COMPOSITED;
    if (!theme || !dc || !rect || !text || options->dwSize < offsetof(DTTOPTS, crText) ||
        !(options->dwFlags & completed) || (options->dwFlags & DTT_CALCRECT) ||
        (flags & DT_CALCRECT)) {
        return originalDrawThemeTextEx(theme, dc, part, state, text, count, flags, rect, options);
    }
    DTTOPTS copy{};
    std::memcpy(&copy, options, options->dwSize < sizeof copy ? options->dwSize : sizeof copy);

    const TextStyle style(theme, dc, part, state, copy);
    if ((copy.dwFlags & DTT_COMPOSITED) &&
        DrawComposited(dc, style, copy, text, count, *rect, flags)) {
        return S_OK;
    }
    // Not composited, or a target without per-pixel alpha: drawn on the DC itself.
    HFONT themeFont = style.hasThemeFont ? CreateFontIndirectW(&style.themeFont) : nullptr;
    const int saved = SaveDC(dc);
    if (themeFont) {
        SelectObject(dc, themeFont);
    }
    style.ApplyTo(dc, dc, copy);
    DrawText(copy, dc, text, count, *rect, flags);
    RestoreDC(dc, saved);
    if (themeFont) {
        DeleteObject(themeFont);
    }
    return S_OK;
}

// ---- EndBufferedPaint -------------------------------------------------------------------
// Wine copies a paint buffer onto its target whatever the paint parameters say; Windows
// blends it with the BLENDFUNCTION given to BeginBufferedPaint.

struct BlendedBuffer {
    HPAINTBUFFER buffer;
    HDC target;
    RECT rect;
    BLENDFUNCTION blend;
};

SRWLOCK buffersLock = SRWLOCK_INIT;
BlendedBuffer blendedBuffers[256];

using BeginBufferedPaintFn = decltype(&BeginBufferedPaint);
using EndBufferedPaintFn = decltype(&EndBufferedPaint);
BeginBufferedPaintFn originalBeginBufferedPaint;
EndBufferedPaintFn originalEndBufferedPaint;

HPAINTBUFFER WINAPI FidelityBeginBufferedPaint(HDC target, const RECT* rect, BP_BUFFERFORMAT format,
                                               BP_PAINTPARAMS* params, HDC* bufferDc) {
    HPAINTBUFFER buffer = originalBeginBufferedPaint(target, rect, format, params, bufferDc);
    if (buffer && rect && params && params->pBlendFunction) {
        AcquireSRWLockExclusive(&buffersLock);
        for (BlendedBuffer& entry : blendedBuffers) {
            if (!entry.buffer) {
                entry = {buffer, target, *rect, *params->pBlendFunction};
                break;
            }
        }
        ReleaseSRWLockExclusive(&buffersLock);
    }
    return buffer;
}

HRESULT WINAPI FidelityEndBufferedPaint(HPAINTBUFFER buffer, BOOL update) {
    BlendedBuffer blended{};
    AcquireSRWLockExclusive(&buffersLock);
    for (BlendedBuffer& entry : blendedBuffers) {
        if (buffer && entry.buffer == buffer) {
            blended = entry;
            entry = BlendedBuffer{};
            break;
        }
    }
    ReleaseSRWLockExclusive(&buffersLock);
    if (!blended.buffer || !update) {
        return originalEndBufferedPaint(buffer, update);
    }
    // The buffer DC shares the target's logical coordinates over the rectangle.
    const RECT& r = blended.rect;
    HDC source = GetBufferedPaintDC(buffer);
    const BOOL blendedOk =
        source &&
        GdiAlphaBlend(blended.target, r.left, r.top, r.right - r.left, r.bottom - r.top, source,
                      r.left, r.top, r.right - r.left, r.bottom - r.top, blended.blend);
    const HRESULT ended = originalEndBufferedPaint(buffer, FALSE);
    return blendedOk ? ended : E_FAIL;
}

// ---- DrawThemeBackgroundEx --------------------------------------------------------------
// Wine draws a part's image by selecting the theme's one cached bitmap of it into a DC of
// the calling thread; a bitmap is selected into one DC at a time, so a second thread
// drawing the same part meanwhile gets nothing. Windows draws parts on any number of threads
// at once: one drawing at a time here gives the same pictures. (Wine's DrawThemeBackground
// draws through this export too.)

CRITICAL_SECTION themeDrawingLock;

using DrawThemeBackgroundExFn = decltype(&DrawThemeBackgroundEx);
DrawThemeBackgroundExFn originalDrawThemeBackgroundEx;

HRESULT WINAPI FidelityDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                             const RECT* rect, const DTBGOPTS* options) {
    EnterCriticalSection(&themeDrawingLock);
    const HRESULT result = originalDrawThemeBackgroundEx(theme, dc, partId, stateId, rect, options);
    LeaveCriticalSection(&themeDrawingLock);
    return result;
}

// Hooks `name` of `module`, keeping the way to the original in `original` when given.
template <typename Fn>
bool HookExport(HMODULE module, const char* name, Fn* detour, Fn** original) {
    void* target = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    void* trampoline = nullptr;
    if (!target || MH_CreateHook(target, reinterpret_cast<void*>(detour), &trampoline) != MH_OK) {
        return false;
    }
    if (original) {
        *original = reinterpret_cast<Fn*>(trampoline);
    }
    return true;
}

// ---- Uniscribe -----------------------------------------------------------------------------
// Wine's Uniscribe, which edit controls shape their text with (and ExtTextOutW complex
// scripts), keeps one script cache per font for the whole process. When two threads make a
// font's cache at the same moment, it frees one of the two and leaves it in its list, and it
// grows a cache's tables without a lock: the heap is corrupted. Windows shapes text on many
// threads at once; here the functions that read or change a script cache run one at a time.

CRITICAL_SECTION shapingLock;

template <int Id, typename Fn>
struct Serialized;

template <int Id, typename Result, typename... Args>
struct Serialized<Id, Result (*)(Args...)> {
    static inline Result (*original)(Args...) = nullptr;
    static Result WINAPI Detour(Args... args) {
        EnterCriticalSection(&shapingLock);
        const Result result = original(args...);
        LeaveCriticalSection(&shapingLock);
        return result;
    }
    static bool Hook(HMODULE module, const char* name) {
        return HookExport(module, name, &Detour, &original);
    }
};

#define FIDELITY_SERIALIZE(module, name) Serialized<__LINE__, decltype(&name)>::Hook(module, #name)

// Only Wine's gdi32 carries Uniscribe; elsewhere it is left alone.
bool SerializeShaping(HMODULE gdi32) {
    if (!GetProcAddress(gdi32, "ScriptShape")) {
        return true;
    }
    return FIDELITY_SERIALIZE(gdi32, ScriptCacheGetHeight) &&
           FIDELITY_SERIALIZE(gdi32, ScriptFreeCache) && FIDELITY_SERIALIZE(gdi32, ScriptGetCMap) &&
           FIDELITY_SERIALIZE(gdi32, ScriptGetFontAlternateGlyphs) &&
           FIDELITY_SERIALIZE(gdi32, ScriptGetFontFeatureTags) &&
           FIDELITY_SERIALIZE(gdi32, ScriptGetFontLanguageTags) &&
           FIDELITY_SERIALIZE(gdi32, ScriptGetFontProperties) &&
           FIDELITY_SERIALIZE(gdi32, ScriptGetFontScriptTags) &&
           FIDELITY_SERIALIZE(gdi32, ScriptGetGlyphABCWidth) &&
           FIDELITY_SERIALIZE(gdi32, ScriptPlace) &&
           FIDELITY_SERIALIZE(gdi32, ScriptPlaceOpenType) &&
           FIDELITY_SERIALIZE(gdi32, ScriptShape) &&
           FIDELITY_SERIALIZE(gdi32, ScriptShapeOpenType) &&
           FIDELITY_SERIALIZE(gdi32, ScriptStringAnalyse) &&
           FIDELITY_SERIALIZE(gdi32, ScriptStringFree) &&
           FIDELITY_SERIALIZE(gdi32, ScriptStringOut) && FIDELITY_SERIALIZE(gdi32, ScriptTextOut);
}

#undef FIDELITY_SERIALIZE

// ---- FillRect ----------------------------------------------------------------------------
// Wine's FillRect paints through gdi32's exported PatBlt, so a hook on PatBlt would see
// every rectangle fill; Windows' FillRect does not pass through that export.

using NtGdiPatBltFn = BOOL(WINAPI*)(HDC, int, int, int, int, DWORD);
NtGdiPatBltFn kernelPatBlt;

int WINAPI FidelityFillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!rect) {
        return 0;
    }
    // A system colour index plus one stands for that colour's brush.
    if (reinterpret_cast<ULONG_PTR>(brush) <= COLOR_MENUBAR + 1) {
        brush = GetSysColorBrush(static_cast<int>(reinterpret_cast<ULONG_PTR>(brush)) - 1);
    }
    HGDIOBJ previous = SelectObject(dc, brush);
    if (!previous) {
        return 0;
    }
    const BOOL filled = kernelPatBlt(dc, rect->left, rect->top, rect->right - rect->left,
                                     rect->bottom - rect->top, PATCOPY);
    SelectObject(dc, previous);
    return filled ? 1 : 0;
}

SRWLOCK installLock = SRWLOCK_INIT;
bool installed = false;

}  // namespace

WINE_FIDELITY_API HRESULT WINAPI FidelityThemeClassName(HTHEME theme, LPWSTR buffer, int capacity) {
    if (!buffer || capacity <= 0) {
        return E_INVALIDARG;
    }
    buffer[0] = L'\0';
    HRESULT result = E_INVALIDARG;
    AcquireSRWLockShared(&namesLock);
    for (const NamedTheme& entry : names) {
        if (theme && entry.theme == theme) {
            const size_t length = std::wcslen(entry.name);
            if (length < static_cast<size_t>(capacity)) {
                std::wmemcpy(buffer, entry.name, length + 1);
                result = S_OK;
            } else {
                std::wmemcpy(buffer, entry.name, static_cast<size_t>(capacity) - 1);
                buffer[capacity - 1] = L'\0';
                result = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
            }
            break;
        }
    }
    ReleaseSRWLockShared(&namesLock);
    return result;
}

WINE_FIDELITY_API BOOL WINAPI FidelityNameTheme(HTHEME theme, LPCWSTR className) {
    if (!theme || (className && std::wcslen(className) >= 64)) {
        return FALSE;
    }
    BOOL done = className == nullptr;
    AcquireSRWLockExclusive(&namesLock);
    NamedTheme* slot = nullptr;
    for (NamedTheme& entry : names) {
        if (entry.theme == theme) {
            entry.theme = nullptr;
        }
        if (!slot && !entry.theme) {
            slot = &entry;
        }
    }
    if (className && slot) {
        slot->theme = theme;
        std::wcscpy(slot->name, className);
        done = TRUE;
    }
    ReleaseSRWLockExclusive(&namesLock);
    return done;
}

// ---- Remote session -------------------------------------------------------------------------

namespace {

std::atomic<BOOL> remoteSession{FALSE};
int(WINAPI* originalGetSystemMetrics)(int) = nullptr;

int WINAPI FidelityGetSystemMetrics(int index) {
    if (index == SM_REMOTESESSION) {
        return remoteSession.load() ? 1 : 0;
    }
    return originalGetSystemMetrics(index);
}

std::atomic<BOOL> batterySaver{FALSE};
BOOL(WINAPI* originalGetSystemPowerStatus)(LPSYSTEM_POWER_STATUS) = nullptr;

BOOL WINAPI FidelityGetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
    const BOOL result = originalGetSystemPowerStatus(status);
    if (result && status) {
        // The byte after the battery percentage is SystemStatusFlag (the SDK in use still
        // calls it Reserved1): 1 while battery saver is on.
        status->Reserved1 = batterySaver.load() ? 1 : 0;
    }
    return result;
}

std::atomic<bool> highContrastOn{false};
BOOL(WINAPI* originalSystemParametersInfoW)(UINT, UINT, PVOID, UINT) = nullptr;

BOOL WINAPI FidelitySystemParametersInfoW(UINT action, UINT size, PVOID param, UINT winIni) {
    if (action == SPI_SETHIGHCONTRAST && param) {
        highContrastOn =
            (static_cast<const HIGHCONTRASTW*>(param)->dwFlags & HCF_HIGHCONTRASTON) != 0;
        return TRUE;
    }
    const BOOL result = originalSystemParametersInfoW(action, size, param, winIni);
    if (action == SPI_GETHIGHCONTRAST && result && param) {
        auto* contrast = static_cast<HIGHCONTRASTW*>(param);
        contrast->dwFlags = highContrastOn.load()
                                ? (contrast->dwFlags | HCF_HIGHCONTRASTON)
                                : (contrast->dwFlags & ~DWORD(HCF_HIGHCONTRASTON));
    }
    return result;
}

}  // namespace

WINE_FIDELITY_API void WINAPI FidelitySetRemoteSession(BOOL remote) {
    remoteSession = remote;
}

WINE_FIDELITY_API void WINAPI FidelitySetBatterySaver(BOOL on) {
    batterySaver = on;
}

WINE_FIDELITY_API BOOL WINAPI FidelityInstall() {
    AcquireSRWLockExclusive(&installLock);
    if (!installed) {
        const MH_STATUS status = MH_Initialize();
        if (surfaceSlot == TLS_OUT_OF_INDEXES) {
            surfaceSlot = TlsAlloc();
        }
        HMODULE uxtheme = GetModuleHandleW(L"uxtheme.dll");
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        HMODULE win32u = GetModuleHandleW(L"win32u.dll");
        HMODULE gdi32 = GetModuleHandleW(L"gdi32.dll");
        HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        void* nameTarget =
            uxtheme ? reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(74)))
                    : nullptr;
        kernelPatBlt = win32u ? reinterpret_cast<NtGdiPatBltFn>(
                                    reinterpret_cast<void*>(GetProcAddress(win32u, "NtGdiPatBlt")))
                              : nullptr;
        installed = (status == MH_OK || status == MH_ERROR_ALREADY_INITIALIZED) && nameTarget &&
                    HookExport(uxtheme, "DrawThemeTextEx", FidelityDrawThemeTextEx,
                               &originalDrawThemeTextEx) &&
                    MH_CreateHook(nameTarget, reinterpret_cast<void*>(FidelityThemeClassName),
                                  nullptr) == MH_OK &&
                    HookExport(uxtheme, "BeginBufferedPaint", FidelityBeginBufferedPaint,
                               &originalBeginBufferedPaint) &&
                    HookExport(uxtheme, "EndBufferedPaint", FidelityEndBufferedPaint,
                               &originalEndBufferedPaint) &&
                    HookExport(uxtheme, "DrawThemeBackgroundEx", FidelityDrawThemeBackgroundEx,
                               &originalDrawThemeBackgroundEx) &&
                    HookExport(user32, "GetSystemMetrics", FidelityGetSystemMetrics,
                               &originalGetSystemMetrics) &&
                    HookExport(user32, "SystemParametersInfoW", FidelitySystemParametersInfoW,
                               &originalSystemParametersInfoW) &&
                    HookExport(kernel32, "GetSystemPowerStatus", FidelityGetSystemPowerStatus,
                               &originalGetSystemPowerStatus) &&
                    gdi32 && SerializeShaping(gdi32) &&
                    // Only Wine layers its GDI over win32u; elsewhere FillRect is left alone.
                    (!kernelPatBlt || HookExport<int WINAPI(HDC, const RECT*, HBRUSH)>(
                                          user32, "FillRect", FidelityFillRect, nullptr));
        if (installed) {
            installed = MH_EnableHook(MH_ALL_HOOKS) == MH_OK;
        }
    }
    const BOOL result = installed;
    ReleaseSRWLockExclusive(&installLock);
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&themeDrawingLock);
        InitializeCriticalSection(&shapingLock);
    }
    if (reason == DLL_THREAD_DETACH || (reason == DLL_PROCESS_DETACH && !reserved)) {
        Surface::ReleaseForThread();
    }
    return TRUE;
}
