// Text from the five text functions, called the way any program calls them (through the
// hooks), on 32-bit DIB sections whose alpha starts at 0.
#include <windows.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paint/gdi_text.h"
#include "paint/theme_text.h"
#include "paint_support.h"
#include "platform/pe_image.h"

using namespace Frostvane;

namespace {

constexpr uint32_t kBackground = 0x00C0C0C0;  // grey, alpha 0
constexpr COLORREF kTextColor = RGB(0x20, 0x40, 0x80);
constexpr uint32_t kOpaqueText = 0xFF204080;
constexpr int kWidth = 200;
constexpr int kHeight = 48;

void PrepareText(HDC dc) {
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, kTextColor);
    SetBkMode(dc, TRANSPARENT);
}

RECT Measured(HDC dc, LPCWSTR text, int x, int y) {
    RECT r{x, y, x, y};
    Unhooked<HookDrawTextW>()(dc, text, -1, &r, DT_CALCRECT | DT_SINGLELINE);
    return r;
}

struct AlphaText {
    int opaque = 0;       // pixels of alpha 255
    int inTextColor = 0;  // of which in exactly the text colour
    int outsideChanged = 0;
    int insideChangedWithoutAlpha = 0;
    int insideInBackgroundColour = 0;  // of which in exactly the DC's (white) background colour
    int insideUnchanged = 0;
};

AlphaText Examine(const Dib& dib, const RECT& rect) {
    AlphaText seen;
    for (int y = 0; y < dib.height(); ++y) {
        for (int x = 0; x < dib.width(); ++x) {
            const uint32_t pixel = dib.At(x, y);
            if (!Inside(rect, x, y)) {
                seen.outsideChanged += pixel != kBackground;
            } else if ((pixel >> 24) == 0xFF) {
                ++seen.opaque;
                seen.inTextColor += pixel == kOpaqueText;
            } else if (pixel != kBackground && (pixel >> 24) == 0) {
                ++seen.insideChangedWithoutAlpha;
                seen.insideInBackgroundColour += pixel == 0x00FFFFFF;
            } else {
                seen.insideUnchanged += pixel == kBackground;
            }
        }
    }
    return seen;
}

struct TextCase {
    const char* name;
    bool themeColored;  // drawn in the theme's colour rather than the DC's
    // Draws on dc and returns the rectangle the text must stay inside.
    std::function<RECT(HDC dc, HTHEME theme)> draw;
    // ETO_OPAQUE: the whole rectangle filled as GDI fills it (the DC's background colour,
    // alpha 0), with the glyphs in the text colour on it.
    bool fillsRect = false;
};

const INT kAdvances[] = {9, 9, 9, 9, 9};

std::vector<TextCase> TextCases() {
    return {
        {"DrawTextW", false,
         [](HDC dc, HTHEME) {
             RECT r{10, 8, 150, 40};
             ::DrawTextW(dc, L"Frost", -1, &r, DT_SINGLELINE);
             return r;
         }},
        {"DrawTextExW", false,
         [](HDC dc, HTHEME) {
             RECT r{10, 8, 150, 40};
             wchar_t text[] = L"Frost";
             ::DrawTextExW(dc, text, -1, &r, DT_SINGLELINE, nullptr);
             return r;
         }},
        {"ExtTextOutW", false,
         [](HDC dc, HTHEME) {
             ::ExtTextOutW(dc, 12, 9, 0, nullptr, L"Frost", 5, nullptr);
             return Measured(dc, L"Frost", 12, 9);
         }},
        {"ExtTextOutW clipped", false,
         [](HDC dc, HTHEME) {
             RECT r{14, 6, 60, 30};
             ::ExtTextOutW(dc, 14, 6, ETO_CLIPPED, &r, L"Frostvane", 9, nullptr);
             return r;
         }},
        {"ExtTextOutW opaque", false,
         [](HDC dc, HTHEME) {
             RECT r{20, 10, 120, 36};
             ::ExtTextOutW(dc, 20, 10, ETO_OPAQUE, &r, L"Frost", 5, nullptr);
             return r;
         },
         true},
        {"ExtTextOutW lpDx", false,
         [](HDC dc, HTHEME) {
             ::ExtTextOutW(dc, 12, 9, 0, nullptr, L"Frost", 5, kAdvances);
             // The glyphs stand where the advances put them, past the natural extent.
             RECT r = Measured(dc, L"Frost", 12, 9);
             r.right = std::max<LONG>(r.right, 12 + 5 * 9);
             return r;
         }},
        {"ExtTextOutW lpDx clipped", false,
         [](HDC dc, HTHEME) {
             RECT r{12, 9, 50, 30};
             ::ExtTextOutW(dc, 12, 9, ETO_CLIPPED, &r, L"Frost", 5, kAdvances);
             return r;
         }},
        {"DrawThemeText", true,
         [](HDC dc, HTHEME theme) {
             const RECT r{10, 8, 150, 40};
             ::DrawThemeText(theme, dc, 0, 0, L"Frost", -1, DT_SINGLELINE, 0, &r);
             return r;
         }},
        {"DrawThemeTextEx", false,
         [](HDC dc, HTHEME theme) {
             RECT r{10, 8, 150, 40};
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR;
             options.crText = kTextColor;
             ::DrawThemeTextEx(theme, dc, 0, 0, L"Frost", -1, DT_SINGLELINE, &r, &options);
             return r;
         }},
    };
}

TEST(TextWithAlpha, LandsOnGlyphPixelsAndNowhereOutsideItsRectangle) {
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    for (const TextCase& test : TextCases()) {
        SCOPED_TRACE(test.name);
        Dib dib(kWidth, kHeight, kBackground);
        PrepareText(dib.dc());
        const RECT rect = test.draw(dib.dc(), theme);
        const AlphaText seen = Examine(dib, rect);
        EXPECT_EQ(seen.outsideChanged, 0);
        EXPECT_GT(seen.opaque, 10);
        if (test.fillsRect) {
            EXPECT_EQ(seen.insideChangedWithoutAlpha, seen.insideInBackgroundColour);
            EXPECT_GT(seen.insideInBackgroundColour, 100);
            EXPECT_EQ(seen.insideUnchanged, 0);
        } else {
            EXPECT_EQ(seen.insideChangedWithoutAlpha, 0);
        }
        if (!test.themeColored) {
            EXPECT_EQ(seen.inTextColor, seen.opaque);
        }
    }
    CloseThemeData(theme);
}

// ExtTextOutW is redirected only outside folder windows: on threads without a record and on
// threads showing the Control Panel; a folder thread's is left alone (see TextPassesThrough).
TEST(TextWithAlpha, ExtTextOutIsRedirectedOnControlPanelThreads) {
    FolderThread controlPanel(kControlPanel);
    Dib dib(kWidth, kHeight, kBackground);
    PrepareText(dib.dc());
    EXPECT_TRUE(::ExtTextOutW(dib.dc(), 12, 9, 0, nullptr, L"Frost", 5, nullptr));
    const AlphaText seen = Examine(dib, Measured(dib.dc(), L"Frost", 12, 9));
    EXPECT_GT(seen.opaque, 10);
    EXPECT_EQ(seen.inTextColor, seen.opaque);
    EXPECT_EQ(seen.outsideChanged, 0);
}

TEST(TextWithAlpha, DrawTextReturnsTheHeightOfTheDrawing) {
    Dib dib(kWidth, kHeight, kBackground);
    Dib twin(kWidth, kHeight, kBackground);
    PrepareText(dib.dc());
    PrepareText(twin.dc());
    RECT r{10, 8, 150, 40};
    RECT rTwin = r;
    const int expected = Unhooked<HookDrawTextW>()(twin.dc(), L"Frost", -1, &rTwin, DT_SINGLELINE);
    ASSERT_GT(expected, 0);
    EXPECT_EQ(::DrawTextW(dib.dc(), L"Frost", -1, &r, DT_SINGLELINE), expected);
    wchar_t text[] = L"Frost";
    EXPECT_EQ(::DrawTextExW(dib.dc(), text, -1, &r, DT_SINGLELINE, nullptr), expected);
    EXPECT_GT(Examine(dib, r).opaque, 10);
}

// Each call on one DIB through the hooks and on a twin through the unhooked function: a call
// passed through leaves exactly the same pixels and result.
struct PassCase {
    const char* name;
    // Wine's DrawThemeTextEx draws through the hooked DrawTextW, so its text has alpha on
    // both sides.
    bool alphaStaysZero;
    // On a folder thread, where ExtTextOutW is left alone, so that the ExtTextOutW calls
    // Wine's DrawText functions make inside do not change the picture.
    bool onFolderThread;
    std::function<long long(HDC dc, bool hooked)> call;
};

std::vector<PassCase> PassCases() {
    return {
        {"DrawTextW measuring", true, true,
         [](HDC dc, bool hooked) {
             RECT r{5, 5, 5, 5};
             auto fn = hooked ? ::DrawTextW : Unhooked<HookDrawTextW>();
             return static_cast<long long>(fn(dc, L"Frost", -1, &r, DT_CALCRECT)) * 100000 +
                    r.right * 100 + r.bottom;
         }},
        {"DrawTextExW measuring", true, true,
         [](HDC dc, bool hooked) {
             RECT r{5, 5, 5, 5};
             wchar_t text[] = L"Frost";
             auto fn = hooked ? ::DrawTextExW : Unhooked<HookDrawTextExW>();
             return static_cast<long long>(fn(dc, text, -1, &r, DT_CALCRECT, nullptr)) * 100000 +
                    r.right * 100 + r.bottom;
         }},
        {"DrawTextExW with DRAWTEXTPARAMS", true, true,
         [](HDC dc, bool hooked) {
             RECT r{5, 5, 190, 40};
             wchar_t text[] = L"a\tb";
             DRAWTEXTPARAMS params{sizeof params, 8, 3, 2, 0};
             auto fn = hooked ? ::DrawTextExW : Unhooked<HookDrawTextExW>();
             return static_cast<long long>(
                 fn(dc, text, -1, &r, DT_EXPANDTABS | DT_TABSTOP, &params));
         }},
        {"ExtTextOutW glyph indices", true, false,
         [](HDC dc, bool hooked) {
             const WCHAR glyphs[] = {36, 37, 38};
             auto fn = hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>();
             return static_cast<long long>(
                 fn(dc, 5, 5, ETO_GLYPH_INDEX, nullptr, glyphs, 3, nullptr));
         }},
        {"ExtTextOutW no text, opaque", true, false,
         [](HDC dc, bool hooked) {
             const RECT r{5, 5, 60, 30};
             SetBkColor(dc, RGB(0, 200, 0));
             auto fn = hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>();
             return static_cast<long long>(fn(dc, 5, 5, ETO_OPAQUE, &r, L"Frost", 0, nullptr));
         }},
        {"ExtTextOutW first character NUL", true, false,
         [](HDC dc, bool hooked) {
             const WCHAR text[] = {L'\0', L'a', L'b'};
             auto fn = hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>();
             return static_cast<long long>(fn(dc, 5, 5, 0, nullptr, text, 3, nullptr));
         }},
        {"ExtTextOutW on a folder thread", true, false,
         [](HDC dc, bool hooked) {
             FolderThread folder(L"C:\\Users");
             auto fn = hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>();
             return static_cast<long long>(fn(dc, 5, 5, 0, nullptr, L"Frost", 5, nullptr));
         }},
        {"DrawTextW inside theme text drawing", true, false,
         [](HDC dc, bool hooked) {
             ThemeTextActiveSet.Insert(GetCurrentThreadId());
             RECT r{5, 5, 190, 40};
             auto fn = hooked ? ::DrawTextW : Unhooked<HookDrawTextW>();
             const int result = fn(dc, L"Frost", -1, &r, DT_SINGLELINE);
             ThemeTextActiveSet.Erase(GetCurrentThreadId());
             return static_cast<long long>(result);
         }},
        {"ExtTextOutW inside theme text drawing", true, false,
         [](HDC dc, bool hooked) {
             ThemeTextActiveSet.Insert(GetCurrentThreadId());
             auto fn = hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>();
             const BOOL result = fn(dc, 5, 5, 0, nullptr, L"Frost", 5, nullptr);
             ThemeTextActiveSet.Erase(GetCurrentThreadId());
             return static_cast<long long>(result);
         }},
        {"DrawThemeTextEx without options", false, true,
         [](HDC dc, bool hooked) {
             HTHEME theme = OpenThemeData(nullptr, L"Menu");
             RECT r{5, 5, 190, 40};
             auto fn = hooked ? ::DrawThemeTextEx : Unhooked<HookDrawThemeTextEx>();
             const HRESULT result = fn(theme, dc, 0, 0, L"Frost", -1, DT_SINGLELINE, &r, nullptr);
             CloseThemeData(theme);
             return static_cast<long long>(result);
         }},
        {"DrawThemeTextEx measuring", true, true,
         [](HDC dc, bool hooked) {
             HTHEME theme = OpenThemeData(nullptr, L"Menu");
             RECT r{5, 5, 190, 40};
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_CALCRECT;
             auto fn = hooked ? ::DrawThemeTextEx : Unhooked<HookDrawThemeTextEx>();
             const HRESULT result =
                 fn(theme, dc, 0, 0, L"Frost", -1, DT_SINGLELINE | DT_CALCRECT, &r, &options);
             CloseThemeData(theme);
             return static_cast<long long>(result) * 1000000 + r.right * 1000 + r.bottom;
         }},
    };
}

TEST(TextPassesThrough, ExactlyAsTheUnhookedFunctionDraws) {
    for (const PassCase& test : PassCases()) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<FolderThread> folder(test.onFolderThread ? new FolderThread : nullptr);
        Dib hooked(kWidth, kHeight, kBackground);
        Dib plain(kWidth, kHeight, kBackground);
        PrepareText(hooked.dc());
        PrepareText(plain.dc());
        EXPECT_EQ(test.call(hooked.dc(), true), test.call(plain.dc(), false));
        EXPECT_EQ(DifferingPixels(hooked, plain), 0);
        for (uint32_t pixel : hooked.Pixels()) {
            if (test.alphaStaysZero) {
                ASSERT_EQ(pixel >> 24, 0u);
            }
        }
    }
}

// Reference drawing: the unhooked ExtTextOutW with the same advances on a white DIB.
Dib* ReferenceWithAdvances(LPCWSTR text, UINT count, const INT* dx, int x, int y) {
    auto* dib = new Dib(kWidth, kHeight, 0x00FFFFFF);
    HDC dc = dib->dc();
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    Unhooked<HookExtTextOutW>()(dc, x, y, 0, nullptr, text, count, dx);
    return dib;
}

// Each glyph lands where lpDx puts it, whether the advances are the font's own widths, wider,
// equal for glyphs of different widths, or different for every character.
TEST(TextWithAlpha, AdvancesPlaceEveryGlyphWhereLpDxSays) {
    HDC screen = GetDC(nullptr);
    HDC measure = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
    INT natural[4] = {};
    ASSERT_TRUE(GetCharWidth32W(measure, L'm', L'm', &natural[0]));
    ASSERT_TRUE(GetCharWidth32W(measure, L'i', L'i', &natural[1]));
    ASSERT_TRUE(GetCharWidth32W(measure, L'w', L'w', &natural[2]));
    ASSERT_TRUE(GetCharWidth32W(measure, L'l', L'l', &natural[3]));
    DeleteDC(measure);

    struct AdvanceCase {
        const char* name;
        INT dx[4];
    };
    const AdvanceCase cases[] = {
        {"the font's own widths", {natural[0], natural[1], natural[2], natural[3]}},
        {"each three wider", {natural[0] + 3, natural[1] + 3, natural[2] + 3, natural[3] + 3}},
        {"all equal", {12, 12, 12, 12}},
        {"all different", {7, 9, 14, 5}},
    };
    for (const AdvanceCase& test : cases) {
        SCOPED_TRACE(test.name);
        Dib dib(kWidth, kHeight, 0);
        SelectObject(dib.dc(), GetStockObject(DEFAULT_GUI_FONT));
        SetTextColor(dib.dc(), RGB(0, 0, 0));
        SetBkMode(dib.dc(), TRANSPARENT);  // an opaque background is GDI's to draw
        ASSERT_TRUE(::ExtTextOutW(dib.dc(), 20, 10, 0, nullptr, L"miwl", 4, test.dx));
        std::unique_ptr<Dib> reference(ReferenceWithAdvances(L"miwl", 4, test.dx, 20, 10));
        int drawn = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool withAlpha = (dib.At(x, y) >> 24) != 0;
                const bool inReference = reference->At(x, y) != 0x00FFFFFF;
                drawn += withAlpha;
                ASSERT_EQ(withAlpha, inReference) << x << "," << y;
            }
        }
        EXPECT_GT(drawn, 5);
    }
}

TEST(TextWithAlpha, ClippedRunsLeaveTheDcClipAsItWas) {
    for (bool buffered : {true, false}) {
        SCOPED_TRACE(buffered);
        Dib dib(kWidth, kHeight, kBackground);
        PrepareText(dib.dc());
        HRGN before = CreateRectRgn(0, 0, 0, 0);
        ASSERT_EQ(GetClipRgn(dib.dc(), before), 0);  // no clip region
        const RECT r{12, 9, 40, 30};
        {
            std::unique_ptr<SteerNoPaintBuffer> noBuffer(buffered ? nullptr
                                                                  : new SteerNoPaintBuffer);
            EXPECT_TRUE(::ExtTextOutW(dib.dc(), 12, 9, ETO_CLIPPED, &r, L"Frost", 5, kAdvances));
        }
        EXPECT_EQ(GetClipRgn(dib.dc(), before), 0);
        DeleteObject(before);
        EXPECT_EQ(Examine(dib, r).outsideChanged, 0);
    }
}

// Text is never lost: when the "Menu" theme, the paint buffer or the composited drawing is
// missing, the caller's call is made unchanged on the caller's DC.
TEST(TextNeverLost, DrawnUnhookedWhenTheAlphaRouteFails) {
    struct Failure {
        const char* name;
        std::function<void*()> start;  // returns an object whose deletion ends the failure
    };
    static int wineLikeCalls = 0;
    // As Wine's own DrawThemeTextEx: ignores the callback and draws through DrawTextW.
    static auto wineLike = [](HTHEME, HDC dc, int, int, LPCWSTR text, int count, DWORD flags,
                              LPRECT rect, const DTTOPTS*) -> HRESULT {
        ++wineLikeCalls;
        ::DrawTextW(dc, text, count, rect, flags);
        return S_OK;
    };
    static auto failing = [](HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT,
                             const DTTOPTS*) -> HRESULT { return E_FAIL; };
    using DrawThemeTextExFn =
        HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT, const DTTOPTS*);
    const Failure failures[] = {
        {"no Menu theme", [] { return static_cast<void*>(new SteerNoMenuTheme); }},
        {"no paint buffer", [] { return static_cast<void*>(new SteerNoPaintBuffer); }},
        {"DrawThemeTextEx drawing through DrawTextW",
         [] {
             return static_cast<void*>(new FakeUnhooked(
                 HookDrawThemeTextEx,
                 reinterpret_cast<void*>(static_cast<DrawThemeTextExFn>(wineLike))));
         }},
        {"DrawThemeTextEx failing",
         [] {
             return static_cast<void*>(new FakeUnhooked(
                 HookDrawThemeTextEx,
                 reinterpret_cast<void*>(static_cast<DrawThemeTextExFn>(failing))));
         }},
    };
    for (size_t f = 0; f < std::size(failures); ++f) {
        SCOPED_TRACE(failures[f].name);
        Dib hooked(kWidth, kHeight, kBackground);
        Dib plain(kWidth, kHeight, kBackground);
        PrepareText(hooked.dc());
        PrepareText(plain.dc());
        wineLikeCalls = 0;
        RECT r{10, 8, 150, 40};
        RECT rPlain = r;
        int height = 0;
        BOOL extResult = FALSE;
        // The twin is drawn while the failure lasts too: Wine's DrawTextW draws through the
        // hooked ExtTextOutW, whose own redirection meets the same failure.
        void* failure = failures[f].start();
        height = ::DrawTextW(hooked.dc(), L"Frost", -1, &r, DT_SINGLELINE);
        extResult = ::ExtTextOutW(hooked.dc(), 30, 20, 0, nullptr, L"vane", 4, kAdvances);
        const int plainHeight =
            Unhooked<HookDrawTextW>()(plain.dc(), L"Frost", -1, &rPlain, DT_SINGLELINE);
        const BOOL plainExt =
            Unhooked<HookExtTextOutW>()(plain.dc(), 30, 20, 0, nullptr, L"vane", 4, kAdvances);
        switch (f) {
            case 0:
                delete static_cast<SteerNoMenuTheme*>(failure);
                break;
            case 1:
                delete static_cast<SteerNoPaintBuffer*>(failure);
                break;
            default:
                delete static_cast<FakeUnhooked*>(failure);
                break;
        }
        EXPECT_EQ(height, plainHeight);
        EXPECT_EQ(extResult, plainExt);
        EXPECT_EQ(DifferingPixels(hooked, plain), 0);
        int drawn = 0;
        for (uint32_t pixel : hooked.Pixels()) {
            drawn += pixel != kBackground;
        }
        EXPECT_GT(drawn, 20);  // the text is there
        if (f == 2) {
            // Its DrawTextW came back into the hook and went straight through: the test
            // would never end otherwise.
            EXPECT_GT(wineLikeCalls, 0);
        }
    }
}

TEST(ThemeText, NoPaintBufferDrawsWithTheCallersOptionsOnItsDc) {
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    Dib hooked(kWidth, kHeight, kBackground);
    Dib plain(kWidth, kHeight, kBackground);
    DTTOPTS options{};
    options.dwSize = sizeof options;
    options.dwFlags = DTT_TEXTCOLOR;
    options.crText = kTextColor;
    RECT r{10, 8, 150, 40};
    RECT rPlain = r;
    // Wine's DrawThemeTextEx draws through the hooked DrawTextW, which meets the same
    // missing buffer on both sides.
    SteerNoPaintBuffer noBuffer;
    const HRESULT result =
        ::DrawThemeTextEx(theme, hooked.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, &r, &options);
    EXPECT_EQ(result, Unhooked<HookDrawThemeTextEx>()(theme, plain.dc(), 0, 0, L"Frost", -1,
                                                      DT_SINGLELINE, &rPlain, &options));
    EXPECT_EQ(DifferingPixels(hooked, plain), 0);
    CloseThemeData(theme);
}

// Options that draw the text in kTextColor through `callback`.
DTTOPTS ColouredThroughCallback(DTT_CALLBACK_PROC callback) {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    options.dwFlags = DTT_CALLBACK | DTT_TEXTCOLOR;
    options.crText = kTextColor;
    options.pfnDrawTextCallback = callback;
    return options;
}

// While the unhooked DrawThemeTextEx draws into the buffer the thread is in
// ThemeTextActiveSet, so the GDI text it makes (here through the callback) passes through.
TEST(ThemeText, ThreadIsMarkedOnlyWhileTheUnhookedFunctionDraws) {
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    static bool markedInside = false;
    static int insideHeight = 0;
    auto callback = [](HDC dc, LPWSTR text, int count, LPRECT rect, UINT flags, LPARAM) -> int {
        markedInside = ThemeTextActiveSet.Contains(GetCurrentThreadId());
        insideHeight = ::DrawTextW(dc, text, count, rect, flags);  // through the hook
        return insideHeight;
    };
    Dib dib(kWidth, kHeight, kBackground);
    const DTTOPTS options = ColouredThroughCallback(callback);
    RECT r{10, 8, 150, 40};
    EXPECT_EQ(::DrawThemeTextEx(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, &r, &options),
              S_OK);
    EXPECT_TRUE(markedInside);
    EXPECT_GT(insideHeight, 0);
    EXPECT_FALSE(ThemeTextActiveSet.Contains(GetCurrentThreadId()));
    const AlphaText seen = Examine(dib, r);
    EXPECT_GT(seen.opaque, 10);
    EXPECT_EQ(seen.inTextColor, seen.opaque);
    EXPECT_EQ(seen.outsideChanged, 0);
    CloseThemeData(theme);
}

// Theme text drawn from inside theme text (the callback draws another DrawThemeTextEx): when
// the inner drawing ends, the thread is still inside the outer one, so the GDI text that the
// outer drawing makes afterwards still passes through.
TEST(ThemeText, ANestedDrawingLeavesTheThreadMarkedForTheOuterOne) {
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    static HTHEME nestedTheme = nullptr;
    static int depth = 0;
    static bool markedAfterInner = false;
    static bool markedInInner = false;
    nestedTheme = theme;
    depth = 0;
    auto callback = [](HDC dc, LPWSTR text, int count, LPRECT rect, UINT flags, LPARAM) -> int {
        if (depth == 0) {
            depth = 1;
            const DTTOPTS inner = ColouredThroughCallback(
                [](HDC dc, LPWSTR text, int count, LPRECT rect, UINT flags, LPARAM) -> int {
                    markedInInner = ThemeTextActiveSet.Contains(GetCurrentThreadId());
                    return Unhooked<HookDrawTextW>()(dc, text, count, rect, flags);
                });
            RECT innerRect = *rect;
            ::DrawThemeTextEx(nestedTheme, dc, 0, 0, text, count, flags, &innerRect, &inner);
            markedAfterInner = ThemeTextActiveSet.Contains(GetCurrentThreadId());
        }
        return ::DrawTextW(dc, text, count, rect, flags);  // through the hook
    };
    Dib dib(kWidth, kHeight, kBackground);
    const DTTOPTS options = ColouredThroughCallback(callback);
    RECT r{10, 8, 150, 40};
    EXPECT_EQ(::DrawThemeTextEx(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, &r, &options),
              S_OK);
    EXPECT_EQ(depth, 1);
    EXPECT_TRUE(markedInInner);
    EXPECT_TRUE(markedAfterInner);
    EXPECT_FALSE(ThemeTextActiveSet.Contains(GetCurrentThreadId()));
    CloseThemeData(theme);
}

// Options shorter than DTTOPTS, ending where the caller's memory ends: nothing past dwSize
// is read, and what it holds (the colour here) is kept.
TEST(ThemeText, ReadsNoMoreOptionsThanTheirSize) {
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto* pages = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, system.dwPageSize * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_TRUE(pages);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(pages + system.dwPageSize, system.dwPageSize, PAGE_NOACCESS, &old));
    constexpr DWORD kShort = 12;  // dwSize, dwFlags, crText
    auto* options = reinterpret_cast<DTTOPTS*>(pages + system.dwPageSize - kShort);
    options->dwSize = kShort;
    options->dwFlags = DTT_TEXTCOLOR;
    options->crText = kTextColor;
    Dib dib(kWidth, kHeight, kBackground);
    RECT r{10, 8, 150, 40};
    EXPECT_EQ(::DrawThemeTextEx(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, &r, options),
              S_OK);
    const AlphaText seen = Examine(dib, r);
    EXPECT_GT(seen.opaque, 10);
    EXPECT_EQ(seen.inTextColor, seen.opaque);
    VirtualFree(pages, 0, MEM_RELEASE);
    CloseThemeData(theme);
}

// DrawThemeText works on a copy of the caller's rectangle: even a measuring call, which
// writes its rectangle, leaves a read-only one alone.
TEST(ThemeText, DrawThemeTextNeverWritesTheCallersRectangle) {
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto* page = static_cast<RECT*>(
        VirtualAlloc(nullptr, system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_TRUE(page);
    *page = RECT{10, 8, 150, 40};
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page, system.dwPageSize, PAGE_READONLY, &old));
    Dib dib(kWidth, kHeight, kBackground);
    EXPECT_EQ(::DrawThemeText(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE | DT_CALCRECT,
                              DTT_GRAYED, page),
              S_OK);
    EXPECT_EQ(::DrawThemeText(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, 0, page), S_OK);
    EXPECT_EQ(page->right, 150);
    EXPECT_GT(Examine(dib, *page).opaque, 10);
    VirtualFree(page, 0, MEM_RELEASE);
    CloseThemeData(theme);
}

// The caller of a theme text function sees the last error as the unhooked DrawThemeTextEx
// leaves it (its own when that sets none), on the buffered route and on the caller's DC
// alike; the unhooked call starts from the caller's.
TEST(ThemeText, TheCallerSeesTheLastErrorOfTheUnhookedCall) {
    static DWORD seenOnEntry = 0;
    static DWORD leaves = 0;  // 0: the unhooked call sets none
    static HRESULT answer = S_OK;
    static auto unhooked = [](HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT,
                              const DTTOPTS*) -> HRESULT {
        seenOnEntry = GetLastError();
        if (leaves) {
            SetLastError(leaves);
        }
        return answer;
    };
    using DrawThemeTextExFn =
        HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT, const DTTOPTS*);
    FakeUnhooked fake(HookDrawThemeTextEx,
                      reinterpret_cast<void*>(static_cast<DrawThemeTextExFn>(unhooked)));
    HTHEME theme = OpenThemeData(nullptr, L"Menu");
    ASSERT_TRUE(theme);
    const struct {
        const char* name;
        bool buffer;
        HRESULT answer;
        DWORD leaves;
    } cases[] = {
        {"buffered, an error set", true, S_OK, ERROR_INVALID_HANDLE},
        {"buffered, none set", true, S_OK, 0},
        {"no paint buffer, an error set", false, S_OK, ERROR_INVALID_HANDLE},
        {"no paint buffer, none set", false, S_OK, 0},
        {"failing in the buffer and on the DC", true, E_FAIL, ERROR_INVALID_HANDLE},
    };
    constexpr DWORD CallersError = 0x1234;
    for (const auto& c : cases) {
        for (const bool ex : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (ex ? ", DrawThemeTextEx" : ", DrawThemeText"));
            std::unique_ptr<SteerNoPaintBuffer> noBuffer(c.buffer ? nullptr
                                                                  : new SteerNoPaintBuffer);
            answer = c.answer;
            leaves = c.leaves;
            seenOnEntry = 0;
            Dib dib(kWidth, kHeight, kBackground);
            DTTOPTS options{};
            options.dwSize = sizeof options;
            options.dwFlags = DTT_TEXTCOLOR;
            options.crText = kTextColor;
            RECT r{10, 8, 150, 40};
            SetLastError(CallersError);
            const HRESULT result =
                ex ? ::DrawThemeTextEx(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, &r,
                                       &options)
                   : ::DrawThemeText(theme, dib.dc(), 0, 0, L"Frost", -1, DT_SINGLELINE, 0, &r);
            const DWORD after = GetLastError();
            EXPECT_EQ(result, c.answer);
            EXPECT_EQ(seenOnEntry, CallersError);
            EXPECT_EQ(after, c.leaves ? c.leaves : CallersError);
        }
    }
    CloseThemeData(theme);
}

TEST(ModuleFromAddress, NamesTheImageOrFailsWithoutReadingOutside) {
    SetLastError(1234);
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<void*>(&::DrawTextW)),
              GetModuleHandleW(L"user32.dll"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&ModuleFromAddress)),
              GetModuleHandleW(nullptr));
    // The image's extent, as the loader has it.
    SIZE_T imageSize = 1;
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    MODULEINFO loaded{};
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), user32, &loaded, sizeof loaded));
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<void*>(&::DrawTextW), &imageSize), user32);
    EXPECT_EQ(imageSize, static_cast<SIZE_T>(loaded.SizeOfImage));

    // Private memory starting with "MZ" but whose e_lfanew points past the allocation.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    auto* page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_TRUE(page);
    page[0] = 'M';
    page[1] = 'Z';
    const LONG offsets[] = {static_cast<LONG>(system.dwPageSize) - 2, 0x7FFFFFF0, -64};
    for (LONG offset : offsets) {
        *reinterpret_cast<LONG*>(page + 0x3C) = offset;
        EXPECT_EQ(ModuleFromAddress(page + 100), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_EXE_SIGNATURE));
    }
    // A plausible NT signature but no optional header.
    *reinterpret_cast<LONG*>(page + 0x3C) = 0x80;
    *reinterpret_cast<DWORD*>(page + 0x80) = IMAGE_NT_SIGNATURE;
    EXPECT_EQ(ModuleFromAddress(page + 100, &imageSize), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_EXE_MARKED_INVALID));
    EXPECT_EQ(imageSize, 0u);
    page[0] = 'X';
    EXPECT_EQ(ModuleFromAddress(page + 100), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    VirtualFree(page, 0, MEM_RELEASE);
    // Reserved, not committed.
    void* reserved = VirtualAlloc(nullptr, system.dwPageSize, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_EQ(ModuleFromAddress(reserved), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    VirtualFree(reserved, 0, MEM_RELEASE);
}

}  // namespace
