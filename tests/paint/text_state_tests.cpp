// Every text route draws what GDI draws in every state of the DC: each route is made through
// the hooks on one DIB and as GDI makes it on a twin, with the same DC state, and the two
// compared whole: where the glyphs and backgrounds land, every pixel around them, the answer,
// the rectangle, the current position and the last error. On a folder window's thread the
// glyphs must land where GDI puts them.
#include <windows.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paint/text_cache.h"
#include "paint_support.h"

using namespace Frostvane;

namespace {

// The DIBs, their grey (alpha 0), and the text's colours: its own and its opaque background's
// (as a COLORREF and as the DIB holds it).
constexpr int kWidth = 240, kHeight = 96;
constexpr uint32_t kBackground = 0x00C0C0C0;
constexpr COLORREF kTextColor = RGB(0x20, 0x40, 0x80), kBkColor = RGB(0xF0, 0xE0, 0x60);
constexpr uint32_t kBkPixel = 0x00F0E060;
constexpr DWORD kCallerError = 0x000003EB;
const wchar_t kText[] = L"Frost, vane.";  // not the same mirrored
constexpr RECT kRect{12, 10, 200, 40};
constexpr RECT kNarrow{12, 10, 40, 40};  // narrower than the text

enum class Route { DrawText, DrawTextEx, ExtTextOut, ThemeText, ThemeTextEx };

struct RouteCase {
    const char* name;
    Route route;
};

const RouteCase kRoutes[] = {
    {"DrawTextW", Route::DrawText},          {"DrawTextExW", Route::DrawTextEx},
    {"ExtTextOutW", Route::ExtTextOut},      {"DrawThemeText", Route::ThemeText},
    {"DrawThemeTextEx", Route::ThemeTextEx},
};

struct StateCase {
    const char* name;
    void (*prepare)(HDC dc);
    UINT format = 0;            // added to the DT_ format
    bool narrow = false;        // laid out in kNarrow
    bool grayed = false;        // DrawThemeText's DTT_GRAYED, for that route alone
    bool themeOnly = false;     // a state of the theme routes alone
    bool cutOnFolders = false;  // spill that folder windows' composited drawing still cuts
};

void NoState(HDC) {}

const StateCase kStates[] = {
    {"plain", NoState},
    {"mirrored", [](HDC dc) { SetLayout(dc, LAYOUT_RTL); }},
    {"grayed", NoState, 0, false, true, true},
    {"current position",
     [](HDC dc) {
         SetTextAlign(dc, TA_UPDATECP);
         MoveToEx(dc, 5, 5, nullptr);
     }},
    {"current position, text hidden",
     [](HDC dc) {
         SetTextAlign(dc, TA_UPDATECP);
         MoveToEx(dc, 5, 5, nullptr);
         HRGN region = CreateRectRgn(0, 70, kWidth, kHeight);
         SelectClipRgn(dc, region);
         DeleteObject(region);
     }},
    {"character extra", [](HDC dc) { SetTextCharacterExtra(dc, 5); }},
    {"justification", [](HDC dc) { SetTextJustification(dc, 24, 1); }},
    {"opaque background",
     [](HDC dc) {
         SetBkMode(dc, OPAQUE);
         SetBkColor(dc, kBkColor);
     }},
    {"scaled",
     [](HDC dc) {
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1, 1, nullptr);
         SetViewportExtEx(dc, 2, 2, nullptr);
     }},
    {"world transform",
     [](HDC dc) {
         SetGraphicsMode(dc, GM_ADVANCED);
         const XFORM shear{1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f};
         SetWorldTransform(dc, &shear);
     }},
    {"DT_NOCLIP, rectangle narrower than the text", NoState, DT_NOCLIP, true},
    {"DT_NOCLIP centred, rectangle narrower than the text", NoState, DT_NOCLIP | DT_CENTER, true,
     false, false, true},
    {"clip region",
     [](HDC dc) {
         HRGN region = CreateRectRgn(40, 0, 90, 24);
         SelectClipRgn(dc, region);
         DeleteObject(region);
     }},
    {"viewport origin", [](HDC dc) { SetViewportOrgEx(dc, 17, 9, nullptr); }},
};

void PrepareText(HDC dc) {
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, kTextColor);
    SetBkMode(dc, TRANSPARENT);
}

// What a call answered and left behind on its DC.
struct Outcome {
    long long result = 0;
    RECT rect{};
    POINT position{};
    DWORD lastError = 0;
};

// Makes the route's call on `dc` on the calling thread, hooked or as GDI makes it.
Outcome CallHere(Route route, const StateCase& state, HDC dc, bool hooked) {
    Outcome outcome;
    RECT rect = state.narrow ? kNarrow : kRect;
    const UINT format = DT_SINGLELINE | state.format;
    std::wstring text = kText;
    HTHEME theme = OpenThemeData(nullptr, L"Button");
    SetLastError(kCallerError);
    switch (route) {
        case Route::DrawText:
            outcome.result =
                (hooked ? ::DrawTextW : Unhooked<HookDrawTextW>())(dc, kText, -1, &rect, format);
            break;
        case Route::DrawTextEx:
            outcome.result = (hooked ? ::DrawTextExW : Unhooked<HookDrawTextExW>())(
                dc, text.data(), -1, &rect, format, nullptr);
            break;
        case Route::ExtTextOut:
            outcome.result = (hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>())(
                dc, rect.left, rect.top, 0, nullptr, kText, static_cast<UINT>(text.size()),
                nullptr);
            break;
        case Route::ThemeText:
            outcome.result = (hooked ? ::DrawThemeText : Unhooked<HookDrawThemeText>())(
                theme, dc, BP_PUSHBUTTON, PBS_NORMAL, kText, -1, format,
                state.grayed ? DTT_GRAYED : 0, &rect);
            break;
        case Route::ThemeTextEx: {
            DTTOPTS options{};
            options.dwSize = sizeof options;
            options.dwFlags = DTT_TEXTCOLOR;
            options.crText = kTextColor;
            outcome.result = (hooked ? ::DrawThemeTextEx : Unhooked<HookDrawThemeTextEx>())(
                theme, dc, BP_PUSHBUTTON, PBS_NORMAL, kText, -1, format, &rect, &options);
            break;
        }
    }
    outcome.lastError = GetLastError();
    CloseThemeData(theme);
    outcome.rect = rect;
    GetCurrentPositionEx(dc, &outcome.position);
    return outcome;
}

// Makes the route's call on `dc`, hooked, or as GDI makes it: on a thread of a frame left
// alone, where every detour passes its calls on (Wine's DrawThemeText draws through the
// exported DrawThemeTextEx, and its DrawTextW through ExtTextOutW), so that the reference
// is GDI's drawing alone.
Outcome Call(Route route, const StateCase& state, HDC dc, bool hooked) {
    if (hooked) {
        return CallHere(route, state, dc, true);
    }
    Outcome outcome;
    std::thread([&] {
        FolderThread leftAlone(L"C:\\Users");
        leftAlone.record().SetRestyled(false);
        outcome = CallHere(route, state, dc, false);
    }).join();
    return outcome;
}

// The pixels whose colour is not the background's; with `glyphsOnly`, neither the opaque
// background's that GDI fills behind the text.
std::vector<bool> Inked(const Dib& dib, bool glyphsOnly = false) {
    std::vector<bool> inked;
    for (uint32_t pixel : dib.Pixels()) {
        const uint32_t color = pixel & 0x00FFFFFF;
        inked.push_back(color != (kBackground & 0x00FFFFFF) && (!glyphsOnly || color != kBkPixel));
    }
    return inked;
}

// The colour of the pixel farthest from the background: the ink where it is fullest.
uint32_t FullestInk(const Dib& dib) {
    uint32_t fullest = kBackground;
    int farthest = -1;
    for (uint32_t pixel : dib.Pixels()) {
        int distance = 0;
        for (int shift : {0, 8, 16}) {
            distance += std::abs(static_cast<int>((pixel >> shift) & 0xFF) -
                                 static_cast<int>((kBackground >> shift) & 0xFF));
        }
        if (distance > farthest) {
            farthest = distance;
            fullest = pixel;
        }
    }
    return fullest & 0x00FFFFFF;
}

// The ink of `drawn` covers the pixels that of `reference` covers, within a pixel of
// anti-aliasing, as many of them give or take a tenth, and in its colour where it is fullest
// (a composited glyph's edges are grey where GDI's may be ClearType's). With `glyphsOnly`, the
// glyphs alone are compared.
void ExpectSameInk(const Dib& drawn, const Dib& reference, bool glyphsOnly = false) {
    const std::vector<bool> mine = Inked(drawn, glyphsOnly);
    const std::vector<bool> theirs = Inked(reference, glyphsOnly);
    POINT at{};
    EXPECT_EQ(UnmatchedPixels(mine, theirs, kWidth, &at), 0)
        << "ink where GDI draws none, first at " << at.x << "," << at.y;
    EXPECT_EQ(UnmatchedPixels(theirs, mine, kWidth, &at), 0)
        << "no ink where GDI draws, first at " << at.x << "," << at.y;
    EXPECT_LE(std::abs(CountPixels(mine) - CountPixels(theirs)), CountPixels(theirs) / 10 + 2)
        << CountPixels(mine) << " ink pixels against GDI's " << CountPixels(theirs);
    if (glyphsOnly) {
        return;
    }
    const uint32_t mineFullest = FullestInk(drawn);
    const uint32_t theirsFullest = FullestInk(reference);
    for (int shift : {0, 8, 16}) {
        EXPECT_NEAR(static_cast<int>((mineFullest >> shift) & 0xFF),
                    static_cast<int>((theirsFullest >> shift) & 0xFF), 16)
            << std::hex << "fullest ink " << mineFullest << " against GDI's " << theirsFullest;
    }
}

struct Drawn {
    std::unique_ptr<Dib> hooked;
    std::unique_ptr<Dib> plain;
    Outcome hookedOutcome;
    Outcome plainOutcome;
};

Drawn DrawBoth(Route route, const StateCase& state) {
    Drawn drawn;
    drawn.hooked = std::make_unique<Dib>(kWidth, kHeight, kBackground);
    drawn.plain = std::make_unique<Dib>(kWidth, kHeight, kBackground);
    for (HDC dc : {drawn.hooked->dc(), drawn.plain->dc()}) {
        PrepareText(dc);
        state.prepare(dc);
    }
    drawn.hookedOutcome = Call(route, state, drawn.hooked->dc(), true);
    drawn.plainOutcome = Call(route, state, drawn.plain->dc(), false);
    return drawn;
}

bool Applies(const RouteCase& route, const StateCase& state) {
    if (state.grayed) {
        return route.route == Route::ThemeText;
    }
    // ExtTextOutW has no rectangle to lay out in: DT_NOCLIP is the buffered routes' own.
    return !(state.format & DT_NOCLIP) || route.route != Route::ExtTextOut;
}

}  // namespace

// On a thread with no folder view, each route in each state leaves what GDI leaves; drawn
// again, from the cache where it keeps the drawing, it leaves the same pixels.
TEST(TextStates, OutsideFolderWindowsEveryRouteLeavesWhatGdiLeaves) {
    for (const StateCase& state : kStates) {
        for (const RouteCase& route : kRoutes) {
            if (!Applies(route, state)) {
                continue;
            }
            SCOPED_TRACE(std::string(route.name) + ", " + state.name);
            FlushTextCache();
            const Drawn drawn = DrawBoth(route.route, state);
            const Drawn again = DrawBoth(route.route, state);
            EXPECT_EQ(DifferingPixels(*again.hooked, *drawn.hooked), 0);
            EXPECT_EQ(drawn.hookedOutcome.result, drawn.plainOutcome.result);
            EXPECT_TRUE(EqualRect(&drawn.hookedOutcome.rect, &drawn.plainOutcome.rect));
            EXPECT_EQ(drawn.hookedOutcome.position.x, drawn.plainOutcome.position.x);
            EXPECT_EQ(drawn.hookedOutcome.position.y, drawn.plainOutcome.position.y);
            EXPECT_EQ(drawn.hookedOutcome.lastError, drawn.plainOutcome.lastError);
            ExpectSameInk(*drawn.hooked, *drawn.plain);
        }
    }
}

// On a folder window's thread the glyphs land where GDI puts them, in every state. The
// design draws no opaque background there (text keeps its alpha on the window's black), so
// the glyphs alone are compared.
TEST(TextStates, OnFolderWindowsGlyphsLandWhereGdiPutsThem) {
    FolderThread folder(L"C:\\Users");
    for (const StateCase& state : kStates) {
        for (const RouteCase& route : kRoutes) {
            if (!Applies(route, state) || state.cutOnFolders) {
                continue;
            }
            SCOPED_TRACE(std::string(route.name) + ", " + state.name);
            const Drawn drawn = DrawBoth(route.route, state);
            EXPECT_EQ(drawn.hookedOutcome.result, drawn.plainOutcome.result);
            EXPECT_EQ(drawn.hookedOutcome.position.x, drawn.plainOutcome.position.x);
            EXPECT_EQ(drawn.hookedOutcome.position.y, drawn.plainOutcome.position.y);
            EXPECT_EQ(drawn.hookedOutcome.lastError, drawn.plainOutcome.lastError);
            ExpectSameInk(*drawn.hooked, *drawn.plain, true);
        }
    }
}

// The grayed state is one GDI draws differently: the row above can fail.
TEST(TextStates, GrayedThemeTextIsNotTheNormalText) {
    const StateCase normal{"normal", NoState};
    const StateCase grayed{"grayed", NoState, 0, false, true, true};
    const Drawn plain = DrawBoth(Route::ThemeText, normal);
    const Drawn gray = DrawBoth(Route::ThemeText, grayed);
    EXPECT_GT(DifferingPixels(*plain.plain, *gray.plain), 20);
}

namespace {

// The record types of an enhanced metafile, in order.
std::vector<DWORD> RecordsOf(HENHMETAFILE metafile) {
    std::vector<DWORD> types;
    EnumEnhMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM list) -> int {
            reinterpret_cast<std::vector<DWORD>*>(list)->push_back(record->iType);
            return 1;
        },
        &types, nullptr);
    return types;
}

// Records each route into a metafile, hooked or as GDI does, optionally inside a path.
std::vector<DWORD> Record(Route route, bool hooked, bool inPath) {
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    PrepareText(dc);
    if (inPath) {
        BeginPath(dc);
    }
    const StateCase plain{"plain", NoState};
    Call(route, plain, dc, hooked);
    if (inPath) {
        EndPath(dc);
    }
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    std::vector<DWORD> records = RecordsOf(metafile);
    DeleteEnhMetaFile(metafile);
    return records;
}

}  // namespace

// A metafile records what it is given: every route records as GDI's call does, in a path or
// not, outside folder windows and on them.
TEST(TextStates, AMetafileRecordsWhatGdiRecords) {
    for (bool onFolder : {false, true}) {
        std::unique_ptr<FolderThread> folder(onFolder ? new FolderThread(L"C:\\Users") : nullptr);
        for (const RouteCase& route : kRoutes) {
            for (bool inPath : {false, true}) {
                SCOPED_TRACE(std::string(route.name) + (inPath ? ", in a path" : "") +
                             (onFolder ? ", folder window" : ""));
                const std::vector<DWORD> plain = Record(route.route, false, inPath);
                EXPECT_GT(plain.size(), 2u);
                EXPECT_EQ(Record(route.route, true, inPath), plain);
            }
        }
    }
}

namespace {

void Mirror(HDC dc) {
    SetLayout(dc, LAYOUT_RTL);
}

void MirrorAndClip(HDC dc) {
    SetLayout(dc, LAYOUT_RTL);
    HRGN region = CreateRectRgn(30, 0, 120, kHeight);
    SelectClipRgn(dc, region);
    DeleteObject(region);
}

}  // namespace

// Mirrored windows are what Arabic and Hebrew users see every day: DrawTextW on a mirrored
// DC puts its glyphs on exactly GDI's pixels, whatever the alignment, the reading order and
// the clip, outside folder windows and on them; the same text again, from the cache, has
// the same pixels.
TEST(TextStates, MirroredTextLandsOnGdisPixels) {
    const UINT formats[] = {0, DT_CENTER, DT_RIGHT, DT_RTLREADING, DT_RIGHT | DT_RTLREADING};
    for (bool onFolder : {false, true}) {
        std::unique_ptr<FolderThread> folder(onFolder ? new FolderThread(L"C:\\Users") : nullptr);
        for (UINT format : formats) {
            for (bool clipped : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << std::hex << format << (clipped ? ", clipped" : "")
                             << (onFolder ? ", folder window" : ""));
                StateCase mirrored{"mirrored", clipped ? MirrorAndClip : Mirror};
                mirrored.format = format;
                const Drawn drawn = DrawBoth(Route::DrawText, mirrored);
                EXPECT_EQ(drawn.hookedOutcome.result, drawn.plainOutcome.result);
                const std::vector<bool> mine = Inked(*drawn.hooked);
                const std::vector<bool> theirs = Inked(*drawn.plain);
                EXPECT_EQ(mine, theirs);
                if (!clipped) {
                    EXPECT_GT(CountPixels(theirs), 100);
                }
                const Drawn again = DrawBoth(Route::DrawText, mirrored);
                EXPECT_EQ(DifferingPixels(*again.hooked, *drawn.hooked), 0);
            }
        }
    }
}
