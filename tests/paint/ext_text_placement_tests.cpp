// ExtTextOutW redirected outside folder windows lands where GDI puts it: each case is drawn
// through the hook on one DIB and by the unhooked ExtTextOutW on a twin, and the pixels the
// glyphs touch must be the same on both, within one pixel of anti-aliasing at a glyph's edge.
#include <windows.h>
#include <uxtheme.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "paint_support.h"

using namespace Frostvane;

namespace {

constexpr int kWidth = 260;
constexpr int kHeight = 80;
constexpr uint32_t kBackground = 0x00C0C0C0;  // grey, alpha 0
constexpr COLORREF kTextColor = RGB(0x20, 0x40, 0x80);
constexpr COLORREF kBkColor = RGB(0xF0, 0xE0, 0x60);

// A COLORREF as the DIB holds it: 0x00RRGGBB.
constexpr uint32_t AsPixel(COLORREF color) {
    return (static_cast<uint32_t>(GetRValue(color)) << 16) |
           (static_cast<uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
}

struct PlacementCase {
    const char* name;
    UINT align = TA_LEFT | TA_TOP;
    int x = 20;
    int y = 24;
    UINT options = 0;
    std::optional<RECT> rect = std::nullopt;
    std::wstring text = L"Frost & vane";
    std::vector<INT> dx = {};  // empty: no lpDx
    int calls = 1;             // drawn this many times in a row, from a current position at (x, y)
    bool italic = false;       // a large italic font, whose glyphs reach past their advances
    int characterExtra = 0;
    POINT viewportOrigin = {0, 0};
    DWORD layout = 0;  // SetLayout
    bool yUp = false;  // a mapping mode whose y grows upwards, origin at the bottom
    std::optional<RECT> clipRegion = std::nullopt;  // the DC's clip region, in device pixels
};

std::vector<PlacementCase> PlacementCases() {
    std::vector<PlacementCase> cases;
    auto add = [&cases](PlacementCase c) { cases.push_back(std::move(c)); };
    add({.name = "top left"});
    add({.name = "ampersand is text", .text = L"Tom & Jerry &&x&"});
    add({.name = "baseline", .align = TA_BASELINE});
    add({.name = "bottom", .align = TA_BOTTOM, .y = 50});
    add({.name = "centre", .align = TA_CENTER, .x = 130});
    add({.name = "right", .align = TA_RIGHT, .x = 230});
    add({.name = "right, baseline", .align = TA_RIGHT | TA_BASELINE, .x = 230});
    add({.name = "centre, bottom", .align = TA_CENTER | TA_BOTTOM, .x = 130, .y = 50});
    add({.name = "current position, twice", .align = TA_UPDATECP, .x = 10, .calls = 2});
    add({.name = "current position, right, twice",
         .align = TA_UPDATECP | TA_RIGHT,
         .x = 250,
         .calls = 2});
    add({.name = "current position, centre, baseline",
         .align = TA_UPDATECP | TA_CENTER | TA_BASELINE,
         .x = 130,
         .calls = 2});
    add({.name = "right-to-left reading", .align = TA_RTLREADING, .text = L"(Frost & vane)."});
    add({.name = "right-to-left reading, right",
         .align = TA_RTLREADING | TA_RIGHT,
         .x = 230,
         .text = L"(Frost & vane)."});
    add({.name = "ETO_RTLREADING",
         .options = ETO_RTLREADING,
         .text = L"\x05E9\x05DC\x05D5\x05DD (Frost)."});
    add({.name = "opaque", .options = ETO_OPAQUE, .rect = RECT{10, 16, 160, 46}});
    add({.name = "opaque, text beyond its rectangle",
         .options = ETO_OPAQUE,
         .rect = RECT{30, 20, 60, 34}});
    add({.name = "opaque, baseline",
         .align = TA_BASELINE,
         .options = ETO_OPAQUE,
         .rect = RECT{10, 10, 160, 40}});
    add({.name = "clipped", .options = ETO_CLIPPED, .rect = RECT{24, 28, 70, 34}});
    add({.name = "clipped and opaque",
         .options = ETO_CLIPPED | ETO_OPAQUE,
         .rect = RECT{24, 28, 70, 34}});
    add({.name = "clipped, centre",
         .align = TA_CENTER,
         .x = 130,
         .options = ETO_CLIPPED,
         .rect = RECT{110, 20, 150, 40}});
    add({.name = "lpDx wider", .text = L"Frost", .dx = {11, 10, 9, 12, 14}});
    add({.name = "lpDx all different", .text = L"miwl", .dx = {7, 9, 14, 5}});
    add({.name = "lpDx with a step back", .text = L"Frost", .dx = {9, 9, -4, 12, 9}});
    add({.name = "lpDx, right",
         .align = TA_RIGHT,
         .x = 230,
         .text = L"Frost",
         .dx = {11, 10, 9, 12, 14}});
    add({.name = "lpDx, clipped",
         .options = ETO_CLIPPED,
         .rect = RECT{20, 24, 50, 40},
         .text = L"Frost",
         .dx = {11, 10, 9, 12, 14}});
    add({.name = "lpDx, current position",
         .align = TA_UPDATECP,
         .x = 10,
         .text = L"Frost",
         .dx = {11, 10, 9, 12, 14},
         .calls = 2});
    add({.name = "ETO_PDY",
         .options = ETO_PDY,
         .text = L"Frost",
         .dx = {10, 3, 10, -4, 9, 6, 12, -2, 10, 5}});
    add({.name = "ETO_PDY, baseline",
         .align = TA_BASELINE,
         .y = 40,
         .options = ETO_PDY,
         .text = L"Frost",
         .dx = {10, 3, 10, -4, 9, 6, 12, -2, 10, 5}});
    add({.name = "large italic", .text = L"fjord & lift", .italic = true});
    add({.name = "large italic, right",
         .align = TA_RIGHT,
         .x = 240,
         .text = L"fjord & lift",
         .italic = true});
    add({.name = "character spacing", .characterExtra = 3});
    add({.name = "character spacing, lpDx, right",
         .align = TA_RIGHT,
         .x = 230,
         .text = L"Frost",
         .dx = {11, 10, 9, 12, 14},
         .characterExtra = 2});
    add({.name = "viewport origin moved",
         .align = TA_BASELINE | TA_CENTER,
         .x = 100,
         .options = ETO_CLIPPED,
         .rect = RECT{60, 10, 130, 30},
         .viewportOrigin = {30, 12}});
    add({.name = "DC clipped through the text", .clipRegion = RECT{50, 0, kWidth, 29}});
    add({.name = "DC clipped, right, opaque",
         .align = TA_RIGHT,
         .x = 230,
         .options = ETO_OPAQUE,
         .rect = RECT{100, 16, 240, 46},
         .clipRegion = RECT{0, 20, 180, kHeight}});
    return cases;
}

class PlacementDib {
public:
    explicit PlacementDib(const PlacementCase& test) : dib_(kWidth, kHeight, kBackground) {
        font_ = test.italic ? CreateFontW(-30, 0, 0, 0, FW_NORMAL, TRUE, FALSE, FALSE,
                                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                          DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma")
                            : nullptr;
        HDC dc = dib_.dc();
        SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
        SetTextColor(dc, kTextColor);
        SetBkColor(dc, kBkColor);
        SetBkMode(dc, TRANSPARENT);
        SetTextAlign(dc, test.align);
        SetTextCharacterExtra(dc, test.characterExtra);
        SetViewportOrgEx(dc, test.viewportOrigin.x, test.viewportOrigin.y, nullptr);
        SetLayout(dc, test.layout);
        if (test.yUp) {
            SetMapMode(dc, MM_ANISOTROPIC);
            SetWindowExtEx(dc, 1, 1, nullptr);
            SetViewportExtEx(dc, 1, -1, nullptr);
            SetViewportOrgEx(dc, 0, kHeight, nullptr);
        }
        MoveToEx(dc, test.x, test.y, nullptr);
        if (test.clipRegion) {
            HRGN region = CreateRectRgnIndirect(&*test.clipRegion);
            SelectClipRgn(dc, region);
            DeleteObject(region);
        }
    }
    ~PlacementDib() {
        SelectObject(dib_.dc(), GetStockObject(SYSTEM_FONT));
        if (font_) {
            DeleteObject(font_);
        }
    }
    PlacementDib(const PlacementDib&) = delete;
    PlacementDib& operator=(const PlacementDib&) = delete;

    const Dib& dib() const { return dib_; }
    HDC dc() const { return dib_.dc(); }

    // Makes the case's calls with `extTextOut`; false when one of them failed.
    bool Draw(const PlacementCase& test, decltype(&::ExtTextOutW) extTextOut) const {
        bool drawn = true;
        for (int i = 0; i < test.calls; ++i) {
            drawn &=
                extTextOut(dc(), test.x, test.y, test.options, test.rect ? &*test.rect : nullptr,
                           test.text.c_str(), static_cast<UINT>(test.text.size()),
                           test.dx.empty() ? nullptr : test.dx.data()) != FALSE;
        }
        return drawn;
    }

    POINT CurrentPosition() const {
        POINT at{};
        GetCurrentPositionEx(dc(), &at);
        return at;
    }

private:
    Dib dib_;
    HFONT font_ = nullptr;
};

// What lies under the case's text: the grey background, and the ETO_OPAQUE rectangle as the
// unhooked call fills it (GDI's fill: the DC's background colour, alpha 0).
std::vector<uint32_t> Under(const PlacementCase& test) {
    PlacementDib fill(test);
    if ((test.options & ETO_OPAQUE) && test.rect) {
        Unhooked<HookExtTextOutW>()(fill.dc(), test.x, test.y, ETO_OPAQUE, &*test.rect, nullptr, 0,
                                    nullptr);
    }
    return fill.dib().Pixels();
}

// The pixels whose colour differs from what lies under the text there.
std::vector<bool> GlyphPixels(const Dib& dib, const std::vector<uint32_t>& under) {
    std::vector<bool> touched(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int i = y * kWidth + x;
            touched[i] = (dib.At(x, y) & 0x00FFFFFF) != (under[i] & 0x00FFFFFF);
        }
    }
    return touched;
}

// Counts the composited drawings made through the unhooked DrawThemeTextEx while it lives.
class CompositedDrawings {
public:
    CompositedDrawings() : fake_(HookDrawThemeTextEx, reinterpret_cast<void*>(&Counted)) {
        original_ = reinterpret_cast<decltype(&::DrawThemeTextEx)>(fake_.original());
        count_ = 0;
    }
    int count() const { return count_; }

private:
    static HRESULT WINAPI Counted(HTHEME theme, HDC dc, int part, int state, LPCWSTR text,
                                  int count, DWORD flags, LPRECT rect, const DTTOPTS* options) {
        if (options && (options->dwFlags & DTT_COMPOSITED)) {
            ++count_;
        }
        return original_(theme, dc, part, state, text, count, flags, rect, options);
    }
    static inline decltype(&::DrawThemeTextEx) original_ = nullptr;
    static inline int count_ = 0;
    FakeUnhooked fake_;
};

TEST(ExtTextOutPlacement, GlyphsTouchThePixelsTheUnhookedCallTouches) {
    for (const PlacementCase& test : PlacementCases()) {
        SCOPED_TRACE(test.name);
        PlacementDib hooked(test);
        PlacementDib plain(test);
        int drawings = 0;
        {
            CompositedDrawings counted;
            EXPECT_TRUE(hooked.Draw(test, ::ExtTextOutW));
            drawings = counted.count();
        }
        EXPECT_TRUE(plain.Draw(test, Unhooked<HookExtTextOutW>()));
        // Redirected: no call drawn twice, and at least one composited drawing made (a call
        // that repeats an earlier one's glyphs may take them from the cache).
        EXPECT_GE(drawings, 1);
        EXPECT_LE(drawings, test.calls);

        const std::vector<uint32_t> under = Under(test);
        const std::vector<bool> drawn = GlyphPixels(hooked.dib(), under);
        const std::vector<bool> reference = GlyphPixels(plain.dib(), under);
        ASSERT_GT(CountPixels(reference), 20);
        POINT at{};
        EXPECT_EQ(UnmatchedPixels(drawn, reference, kWidth, &at), 0)
            << "drawn where the unhooked call does not draw, first at " << at.x << "," << at.y;
        EXPECT_EQ(UnmatchedPixels(reference, drawn, kWidth, &at), 0)
            << "not drawn where the unhooked call draws, first at " << at.x << "," << at.y;

        // Alpha on the glyph pixels; everywhere else exactly what lies under the text, the
        // opaque rectangle as GDI fills it included.
        int withoutAlpha = 0;
        int changedElsewhere = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t pixel = hooked.dib().At(x, y);
                if (drawn[y * kWidth + x]) {
                    withoutAlpha += (pixel >> 24) == 0;
                } else {
                    changedElsewhere += pixel != under[y * kWidth + x];
                }
            }
        }
        EXPECT_EQ(withoutAlpha, 0);
        EXPECT_EQ(changedElsewhere, 0);

        const POINT moved = hooked.CurrentPosition();
        const POINT expected = plain.CurrentPosition();
        EXPECT_EQ(moved.x, expected.x);
        EXPECT_EQ(moved.y, expected.y);
    }
}

}  // namespace

namespace {

// A DC whose units are not its pixels (mirrored, or another mapping mode) would get the
// buffer turned on its way back: its text keeps GDI's own drawing, pixel for pixel.
TEST(ExtTextOutPlacement, DcsNotInPixelsKeepGdisOwnDrawing) {
    const PlacementCase cases[] = {
        {.name = "mirrored", .x = 40, .layout = LAYOUT_RTL},
        {.name = "mirrored, right, opaque",
         .align = TA_RIGHT,
         .x = 200,
         .options = ETO_OPAQUE,
         .rect = RECT{20, 16, 210, 46},
         .layout = LAYOUT_RTL},
        {.name = "y growing upwards", .y = 50, .yUp = true},
        {.name = "y growing upwards, baseline, clipped",
         .align = TA_BASELINE,
         .y = 40,
         .options = ETO_CLIPPED,
         .rect = RECT{20, 30, 80, 44},
         .yUp = true},
    };
    for (const PlacementCase& test : cases) {
        SCOPED_TRACE(test.name);
        PlacementDib hooked(test);
        PlacementDib plain(test);
        EXPECT_TRUE(hooked.Draw(test, ::ExtTextOutW));
        EXPECT_TRUE(plain.Draw(test, Unhooked<HookExtTextOutW>()));
        EXPECT_GT(DifferingPixels(hooked.dib(), Dib(kWidth, kHeight, kBackground)), 20);
        EXPECT_EQ(DifferingPixels(hooked.dib(), plain.dib()), 0);
    }
}

}  // namespace
