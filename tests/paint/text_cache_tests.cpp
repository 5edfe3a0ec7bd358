// Redirected text drawn again: the same bytes as a drawing made afresh on every route, on any
// background and at any place; a drawing made afresh after each change the messages of a
// folder window announce; the memory held within its bound under a stream of new texts; and
// no font of the caller's left in the paint buffer that lives on.
#include <windows.h>
#include <uxtheme.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "folder_windows.h"
#include "paint/kept_buffer.h"
#include "paint/text_cache.h"
#include "paint/menu_theme.h"
#include "paint_support.h"
#include "process_memory.h"
#include "test_font.h"

using namespace Frostvane;

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 64;
constexpr COLORREF kTextColor = RGB(0x20, 0x40, 0x80);

// Grey and a blue-green, both with alpha 0 as a folder window's DIBs start.
constexpr uint32_t kGrey = 0x00C0C0C0;
constexpr uint32_t kTeal = 0x00208070;

void PrepareText(HDC dc) {
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, kTextColor);
    SetBkMode(dc, TRANSPARENT);
}

int Changed(const Dib& dib, uint32_t background) {
    int changed = 0;
    for (uint32_t pixel : dib.Pixels()) {
        changed += pixel != background;
    }
    return changed;
}

// One call of a route through the hooks at (x, y) of the DC; what it answers (for
// ExtTextOutW with TA_UPDATECP, where it leaves the current position as well).
struct RouteCase {
    const char* name;
    std::function<long long(HDC dc, int x, int y)> draw;
};

long long WithPosition(HDC dc, BOOL drawn) {
    POINT at{};
    GetCurrentPositionEx(dc, &at);
    return (static_cast<long long>(drawn) << 40) ^ (static_cast<long long>(at.x) << 20) ^ at.y;
}

std::vector<RouteCase> RouteCases() {
    static const INT advances[] = {8, 9, 7, 9, 8, 9, 10, 9, 8};
    return {
        {"DrawTextW",
         [](HDC dc, int x, int y) -> long long {
             RECT r{x, y, x + 180, y + 24};
             return ::DrawTextW(dc, L"report.txt", -1, &r, DT_SINGLELINE | DT_VCENTER);
         }},
        {"DrawTextW, wide rectangle, centred",
         [](HDC dc, int x, int y) -> long long {
             RECT r{x, y, x + 200, y + 20};
             return ::DrawTextW(dc, L"Frostvane", 9, &r, DT_SINGLELINE | DT_CENTER);
         }},
        {"DrawTextW, two lines",
         [](HDC dc, int x, int y) -> long long {
             RECT r{x, y, x + 60, y + 40};
             return ::DrawTextW(dc, L"Frost vane frost", -1, &r, DT_WORDBREAK);
         }},
        {"DrawTextExW",
         [](HDC dc, int x, int y) -> long long {
             wchar_t text[] = L"12/26/2026 07:55";
             RECT r{x, y, x + 150, y + 20};
             return ::DrawTextExW(dc, text, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS, nullptr);
         }},
        {"ExtTextOutW",
         [](HDC dc, int x, int y) -> long long {
             return ::ExtTextOutW(dc, x + 4, y + 4, 0, nullptr, L"Frostvane", 9, nullptr);
         }},
        {"ExtTextOutW with lpDx, clipped",
         [](HDC dc, int x, int y) -> long long {
             const RECT r{x, y, x + 50, y + 20};
             return ::ExtTextOutW(dc, x + 2, y + 2, ETO_CLIPPED, &r, L"Frostvane", 9, advances);
         }},
        {"ExtTextOutW from the current position",
         [](HDC dc, int x, int y) -> long long {
             MoveToEx(dc, x + 3, y + 5, nullptr);
             const UINT align = SetTextAlign(dc, TA_UPDATECP);
             const BOOL drawn = ::ExtTextOutW(dc, 0, 0, 0, nullptr, L"vane", 4, nullptr);
             SetTextAlign(dc, align);
             return WithPosition(dc, drawn);
         }},
        {"DrawThemeTextEx",
         [](HDC dc, int x, int y) -> long long {
             const NamedTheme theme(L"Button", L"Button");  // the fidelity layer tells its class
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR;
             options.crText = RGB(0x90, 0x10, 0x30);
             RECT r{x, y, x + 180, y + 24};
             return ::DrawThemeTextEx(theme.get(), dc, 1, 1, L"Frost", -1,
                                      DT_SINGLELINE | DT_VCENTER, &r, &options);
         }},
        {"DrawThemeText",
         [](HDC dc, int x, int y) -> long long {
             const NamedTheme theme(L"Button", L"Button");
             const RECT r{x, y, x + 120, y + 24};
             return ::DrawThemeText(theme.get(), dc, 1, 1, L"Vane", -1, DT_SINGLELINE, 0, &r);
         }},
    };
}

// Runs `body` on a thread of its own and waits for it.
void OnNewThread(const std::function<void()>& body) {
    std::thread(body).join();
}

}  // namespace

// A text drawn again, on the same background or another, at the same place or another, is
// byte for byte what the same call draws afresh, and answers the same; the second drawing
// takes what the first kept (the cache holds no more after it).
TEST(CachedText, SameBytesAsTheDrawingMadeAfresh) {
    for (const RouteCase& test : RouteCases()) {
        SCOPED_TRACE(test.name);
        Dib fresh(kWidth, kHeight, kGrey);
        Dib again(kWidth, kHeight, kGrey);
        Dib elsewhere(kWidth, kHeight, kTeal);
        Dib elsewhereFresh(kWidth, kHeight, kTeal);
        for (const Dib* dib : {&fresh, &again, &elsewhere, &elsewhereFresh}) {
            PrepareText(dib->dc());
        }
        FlushTextCache();
        const long long first = test.draw(fresh.dc(), 6, 4);
        const size_t kept = TextCacheBytes();
        const long long second = test.draw(again.dc(), 6, 4);
        const size_t keptAfter = TextCacheBytes();
        const long long moved = test.draw(elsewhere.dc(), 31, 27);
        FlushTextCache();
        const long long movedFresh = test.draw(elsewhereFresh.dc(), 31, 27);

        EXPECT_GT(Changed(fresh, kGrey), 20);  // the text is there
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(keptAfter, kept);
        EXPECT_EQ(second, first);
        EXPECT_EQ(DifferingPixels(again, fresh), 0);
        EXPECT_EQ(moved, movedFresh);
        EXPECT_EQ(DifferingPixels(elsewhere, elsewhereFresh), 0);
        EXPECT_GT(Changed(elsewhere, kTeal), 20);
    }
}

// After each message that tells a folder window its pixels may come out otherwise, the next
// text is drawn afresh: with the theme's text colour changed meanwhile (standing for a
// theme, colour, smoothing, font or DPI change), the next frame shows the new colour.
TEST(CachedText, DrawnAfreshAfterEveryChangeAFolderWindowHearsOf) {
    static COLORREF themeColour = RGB(0x20, 0x40, 0x80);
    static decltype(&DrawThemeTextEx) unhooked = nullptr;
    // The composited drawing in the colour "the theme" gives now.
    static auto themed = [](HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int count,
                            DWORD flags, LPRECT rect, const DTTOPTS* options) -> HRESULT {
        DTTOPTS copy = *options;
        copy.crText = themeColour;
        return unhooked(theme, dc, part, state, text, count, flags, rect, &copy);
    };
    RECT dpiRect{0, 0, 400, 300};
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } changes[] = {
        {"WM_THEMECHANGED", WM_THEMECHANGED, 0, 0},
        {"WM_SYSCOLORCHANGE", WM_SYSCOLORCHANGE, 0, 0},
        {"WM_SETTINGCHANGE, font smoothing", WM_SETTINGCHANGE, SPI_SETFONTSMOOTHING, 0},
        {"WM_SETTINGCHANGE, font smoothing type", WM_SETTINGCHANGE, SPI_SETFONTSMOOTHINGTYPE, 0},
        {"WM_SETTINGCHANGE, ImmersiveColorSet", WM_SETTINGCHANGE, 0,
         reinterpret_cast<LPARAM>(L"ImmersiveColorSet")},
        {"WM_FONTCHANGE", WM_FONTCHANGE, 0, 0},
        {"WM_DPICHANGED", WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&dpiRect)},
    };
    using DrawThemeTextExFn =
        HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT, const DTTOPTS*);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        int before = -1, differing = -1, afresh = -1;
        OnNewThread([&] {
            FolderWindow folder;
            FakeUnhooked fake(HookDrawThemeTextEx,
                              reinterpret_cast<void*>(static_cast<DrawThemeTextExFn>(themed)));
            unhooked = reinterpret_cast<decltype(&DrawThemeTextEx)>(
                fake.original() ? fake.original() : HookTable[HookDrawThemeTextEx].target);
            auto draw = [](Dib& dib) {
                PrepareText(dib.dc());
                RECT r{10, 8, 190, 40};
                ::DrawTextW(dib.dc(), L"Frostvane", -1, &r, DT_SINGLELINE);
            };
            themeColour = RGB(0x20, 0x40, 0x80);
            Dib first(kWidth, kHeight, kGrey);
            draw(first);
            themeColour = RGB(0xE0, 0x30, 0x10);
            SendMessageW(folder.frame, change.message, change.wParam, change.lParam);
            Dib next(kWidth, kHeight, kGrey);
            draw(next);
            FlushTextCache();
            Dib reference(kWidth, kHeight, kGrey);
            draw(reference);
            before = Changed(first, kGrey);
            differing = DifferingPixels(next, first);
            afresh = DifferingPixels(next, reference);
        });
        EXPECT_GT(before, 20);
        EXPECT_GT(differing, 20);  // the new colour shows
        EXPECT_EQ(afresh, 0);
    }
    themeColour = RGB(0x20, 0x40, 0x80);
}

// A theme change heard of while a text is being drawn: that drawing may hold the old theme's
// pixels, so it is not kept, and the next drawing of the text shows the new theme.
TEST(CachedText, ADrawingDuringAThemeChangeIsNotKept) {
    static COLORREF themeColour = RGB(0x20, 0x40, 0x80);
    static decltype(&DrawThemeTextEx) unhooked = nullptr;
    static HWND frame = nullptr;
    static bool changeWhileDrawing = false;
    // Draws in the colour "the theme" gives when the drawing begins; the theme changes and the
    // frame hears of it before the drawing ends.
    static auto themed = [](HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int count,
                            DWORD flags, LPRECT rect, const DTTOPTS* options) -> HRESULT {
        DTTOPTS copy = *options;
        copy.crText = themeColour;
        const HRESULT result = unhooked(theme, dc, part, state, text, count, flags, rect, &copy);
        if (changeWhileDrawing) {
            changeWhileDrawing = false;
            themeColour = RGB(0xE0, 0x30, 0x10);
            SendMessageW(frame, WM_THEMECHANGED, 0, 0);
        }
        return result;
    };
    using DrawThemeTextExFn =
        HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT, const DTTOPTS*);
    int first = -1, differing = -1, afresh = -1;
    OnNewThread([&] {
        FolderWindow folder;
        frame = folder.frame;
        FakeUnhooked fake(HookDrawThemeTextEx,
                          reinterpret_cast<void*>(static_cast<DrawThemeTextExFn>(themed)));
        unhooked = reinterpret_cast<decltype(&DrawThemeTextEx)>(
            fake.original() ? fake.original() : HookTable[HookDrawThemeTextEx].target);
        auto draw = [](Dib& dib) {
            PrepareText(dib.dc());
            RECT r{10, 8, 190, 40};
            ::DrawTextW(dib.dc(), L"Frostvane", -1, &r, DT_SINGLELINE);
        };
        FlushTextCache();
        themeColour = RGB(0x20, 0x40, 0x80);
        changeWhileDrawing = true;
        Dib during(kWidth, kHeight, kGrey);
        draw(during);
        Dib next(kWidth, kHeight, kGrey);
        draw(next);
        FlushTextCache();
        Dib reference(kWidth, kHeight, kGrey);
        draw(reference);
        first = Changed(during, kGrey);
        differing = DifferingPixels(next, during);
        afresh = DifferingPixels(next, reference);
    });
    EXPECT_GT(first, 20);
    EXPECT_GT(differing, 20);  // the new theme shows
    EXPECT_EQ(afresh, 0);
    themeColour = RGB(0x20, 0x40, 0x80);
}

namespace {

// A font file of the test's own in the temporary folder, added for this process alone while
// the object lives.
class PrivateFont {
public:
    PrivateFont(const wchar_t* name, TestGlyph glyph) {
        wchar_t folder[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, folder);
        path_ = std::wstring(folder) + name;
        const std::vector<unsigned char> bytes = MakeTestFont(kFace, glyph);
        const HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        const bool saved =
            file != INVALID_HANDLE_VALUE &&
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        added_ = saved && AddFontResourceExW(path_.c_str(), FR_PRIVATE, nullptr) > 0;
    }
    ~PrivateFont() {
        Remove();
        DeleteFileW(path_.c_str());
    }
    PrivateFont(const PrivateFont&) = delete;
    PrivateFont& operator=(const PrivateFont&) = delete;

    bool added() const { return added_; }
    void Remove() {
        if (added_) {
            RemoveFontResourceExW(path_.c_str(), FR_PRIVATE, nullptr);
            added_ = false;
        }
    }

    static constexpr const wchar_t* kFace = L"Frostvane Test Face";

private:
    std::wstring path_;
    bool added_ = false;
};

// The font the calling thread's paint buffer draws redirected text with now.
HGDIOBJ KeptBufferFont() {
    const KeptBuffer buffer = ThreadKeptBuffer(1, 1, POINT{0, 0});
    return buffer.dc ? GetCurrentObject(buffer.dc, OBJ_FONT) : nullptr;
}

}  // namespace

// A font replaced under the same face name, and the frame told of it (WM_FONTCHANGE): the
// paint buffer's font of that LOGFONT is made again, so that the font mapper picks the face
// installed now, and the one made before is gone. (Wine 8 gives a font made again from one
// LOGFONT the face of a font of that LOGFONT made before, while any is selected or among its
// last few released; Windows maps it anew. So under Wine the pixels cannot show the new face,
// and the font the buffer holds is what is checked.)
TEST(PaintBuffer, MakesItsFontAgainWhenTheFontsChange) {
    HGDIOBJ before = nullptr, after = nullptr;
    bool added = false, replaced = false;
    int inkBefore = -1, inkAfter = -1;
    OnNewThread([&] {
        FolderWindow folder;
        LOGFONTW logical{};
        logical.lfHeight = -20;
        lstrcpynW(logical.lfFaceName, PrivateFont::kFace, LF_FACESIZE);
        auto draw = [&](Dib& dib) {
            PrepareText(dib.dc());
            HFONT font = CreateFontIndirectW(&logical);
            const HGDIOBJ previous = SelectObject(dib.dc(), font);
            RECT r{10, 8, 190, 40};
            ::DrawTextW(dib.dc(), L"Frost", -1, &r, DT_SINGLELINE);
            SelectObject(dib.dc(), previous);
            DeleteObject(font);
        };
        PrivateFont blocks(L"frostvane-blocks.ttf", TestGlyph::Block);
        added = blocks.added();
        Dib first(kWidth, kHeight, kGrey);
        draw(first);
        inkBefore = Changed(first, kGrey);
        before = KeptBufferFont();
        blocks.Remove();
        PrivateFont bars(L"frostvane-bars.ttf", TestGlyph::Bar);
        replaced = bars.added();
        SendMessageW(folder.frame, WM_FONTCHANGE, 0, 0);
        Dib next(kWidth, kHeight, kGrey);
        draw(next);
        inkAfter = Changed(next, kGrey);
        after = KeptBufferFont();
        // The font made before is selected out and deleted: no object of it is left.
        ReleaseThreadKeptBuffer();
    });
    ASSERT_TRUE(added);
    ASSERT_TRUE(replaced);
    EXPECT_GT(inkBefore, 20);
    EXPECT_GT(inkAfter, 20);
    ASSERT_NE(before, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(GetObjectType(before), 0u);
}

// Pixels kept and taken back are the same bytes, whatever they hold: nothing drawn, a few
// pixels, runs that go on from one row to the next, pixels transparent but coloured, every
// pixel set (more than runs would save), and rows wider apart than the box. What was under the
// box before the taking is gone, and nothing beside the box is touched.
TEST(CachedText, KeptPixelsComeBackByteForByte) {
    constexpr int width = 23;
    constexpr int height = 7;
    constexpr int stride = 31;
    const struct {
        const char* name;
        std::function<uint32_t(int x, int y)> pixel;
    } patterns[] = {
        {"nothing drawn", [](int, int) { return 0u; }},
        {"one pixel", [](int x, int y) { return x == 5 && y == 3 ? 0xFF102030u : 0u; }},
        {"ink at the ends of rows",
         [](int x, int) { return x < 2 || x > width - 3 ? 0x80402010u : 0u; }},
        {"transparent but coloured", [](int x, int) { return x % 3 ? 0u : 0x00FFFFFFu; }},
        {"every other pixel", [](int x, int y) { return (x + y) % 2 ? 0x40404040u : 0u; }},
        {"every pixel", [](int x, int y) { return 0xFF000000u | (y << 8) | x; }},
        {"glyph-like",
         [](int x, int y) { return y > 1 && y < 6 && x % 4 != 3 ? 0xC0202020u + x : 0u; }},
    };
    int round = 0;
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        std::vector<uint32_t> drawn(static_cast<size_t>(stride) * height, 0xDEADBEEFu);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                drawn[static_cast<size_t>(y) * stride + x] = pattern.pixel(x, y);
            }
        }
        TextKey key;
        key.Add(++round);
        key.Append(pattern.name, std::strlen(pattern.name));
        KeepCachedText(key, TextCacheGeneration(), width, height, drawn.data(), stride,
                       TextAnswer{round, {}});
        ASSERT_GT(TextCacheBytes(), 0u);
        std::vector<uint32_t> taken(static_cast<size_t>(stride) * height, 0x5A5A5A5Au);
        TextAnswer answer;
        ASSERT_TRUE(TakeCachedText(key, width, height, taken.data(), stride, &answer));
        EXPECT_EQ(answer.value, round);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < stride; ++x) {
                const size_t at = static_cast<size_t>(y) * stride + x;
                ASSERT_EQ(taken[at], x < width ? drawn[at] : 0x5A5A5A5Au)
                    << "pixel " << x << "," << y;
            }
        }
    }
    FlushTextCache();
}

// A stream of texts never seen before (a few thousand cells of a view, each of its own)
// holds the cache within its bound, which it does fill, and the latest texts stay kept.
TEST(CachedText, BoundHoldsUnderAStreamOfNewTexts) {
    FlushTextCache();
    size_t most = 0;
    Dib dib(kWidth, kHeight, kGrey);
    PrepareText(dib.dc());
    std::wstring text;
    for (int i = 0; i < 4000; ++i) {
        text = L"Folder item number " + std::to_wstring(i) + L".txt";
        RECT r{2, 2, 230, 30};
        ::DrawTextW(dib.dc(), text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
        most = std::max(most, TextCacheBytes());
        ASSERT_LE(TextCacheBytes(), TextCacheBound) << i;
    }
    EXPECT_GT(most, TextCacheBound / 2);
    // The last text drawn again takes what was kept: byte for byte the drawing made afresh.
    Dib again(kWidth, kHeight, kGrey);
    Dib fresh(kWidth, kHeight, kGrey);
    PrepareText(again.dc());
    PrepareText(fresh.dc());
    RECT r{2, 2, 230, 30};
    const size_t kept = TextCacheBytes();
    ::DrawTextW(again.dc(), text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
    EXPECT_EQ(TextCacheBytes(), kept);
    FlushTextCache();
    ::DrawTextW(fresh.dc(), text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
    EXPECT_EQ(DifferingPixels(again, fresh), 0);
    EXPECT_GT(Changed(fresh, kGrey), 20);
    FlushTextCache();
    EXPECT_EQ(TextCacheBytes(), 0u);
}

// The caller's font goes back out of the paint buffer, which its thread keeps: once the
// caller has selected it out of its own DC and deleted it, the font is gone (a font still
// selected into a DC is only marked for deletion, and lives on as long as that DC).
TEST(PaintBuffer, KeepsNoFontOfTheCaller) {
    for (const RouteCase& test : RouteCases()) {
        SCOPED_TRACE(test.name);
        LOGFONTW face{};
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
        face.lfHeight = 17;
        HFONT font = CreateFontIndirectW(&face);
        ASSERT_TRUE(font);
        Dib dib(kWidth, kHeight, kGrey);
        PrepareText(dib.dc());
        const HGDIOBJ previous = SelectObject(dib.dc(), font);
        FlushTextCache();
        test.draw(dib.dc(), 6, 4);
        EXPECT_GT(Changed(dib, kGrey), 20);
        SelectObject(dib.dc(), previous);
        EXPECT_TRUE(DeleteObject(font));
        EXPECT_EQ(GetObjectType(font), 0u);
    }
}

namespace {

// How many more GDI objects the process can make: what it holds, counted from the other
// end (Wine's table has a fixed size).
long GdiRoomLeft() {
    std::vector<HBRUSH> made;
    made.reserve(70000);
    while (HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3))) {
        made.push_back(brush);
    }
    for (HBRUSH brush : made) {
        DeleteObject(brush);
    }
    return static_cast<long>(made.size());
}

// Texts of growing boxes on a DIB of the calling thread, which make its buffer and grow it.
void DrawGrowingTexts() {
    Dib dib(kWidth, kHeight, kGrey);
    PrepareText(dib.dc());
    for (int width : {40, 120, 230}) {
        RECT r{2, 2, 2 + width, 2 + width / 4 + 12};
        ::DrawTextW(dib.dc(), L"Frostvane frost", -1, &r, DT_WORDBREAK);
    }
}

}  // namespace

// The thread's paint buffer goes with the thread, and every thread's at unload, also those
// of threads still alive.
TEST(PaintBuffer, FreedWhenItsThreadEndsAndAtUnload) {
    // This thread keeps nothing either, so that the unload's release frees only the others'.
    ReleaseThreadKeptBuffer();
    ReleaseThreadMenuTheme();
    GdiRoomLeft();  // what the counting itself makes once
    const long before = GdiRoomLeft();
    OnNewThread(DrawGrowingTexts);
    EXPECT_EQ(GdiRoomLeft(), before);

    // A live thread: what it holds with nothing kept (Wine keeps objects of its own for a
    // thread that drew), then with its buffer and theme kept, then after the unload's release.
    HANDLE step[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::thread alive([&] {
        DrawGrowingTexts();
        ReleaseThreadKeptBuffer();
        ReleaseThreadMenuTheme();
        SignalObjectAndWait(step[0], step[1], INFINITE, FALSE);
        DrawGrowingTexts();
        SignalObjectAndWait(step[0], step[2], INFINITE, FALSE);
    });
    WaitForSingleObject(step[0], INFINITE);
    const long nothingKept = GdiRoomLeft();
    SignalObjectAndWait(step[1], step[0], INFINITE, FALSE);
    const long kept = GdiRoomLeft();
    // As the unload does: the kept themes (whose data holds GDI objects under Wine) too.
    ReleaseAllKeptBuffers();
    ReleaseAllMenuThemes();
    const long afterUnload = GdiRoomLeft();
    SetEvent(step[2]);
    alive.join();
    EXPECT_LT(kept, nothingKept);
    EXPECT_EQ(afterUnload, nothingKept);
    EXPECT_EQ(GdiRoomLeft(), before);
    for (HANDLE event : step) {
        CloseHandle(event);
    }
}

namespace {

// The n-th text of one to three characters of a small alphabet, none twice.
std::wstring TinyText(int n) {
    constexpr wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    constexpr int letters = 40;
    std::wstring text;
    if (n < letters) {
        return {alphabet[n]};
    }
    n -= letters;
    if (n < letters * letters) {
        return {alphabet[n / letters], alphabet[n % letters]};
    }
    n -= letters * letters;
    return {alphabet[n / letters / letters % letters], alphabet[n / letters % letters],
            alphabet[n % letters]};
}

}  // namespace

// Filled with tiny texts (a view of one-letter names, where the bookkeeping outweighs the
// pixels), the cache's growth of the process's private bytes stays within its bound, and it
// does fill. Measured in a process of its own, before any other test has grown the heaps
// (memory a heap got back stays committed, which would hide the cache's growth):
// ctest -R paint_cache_private_bytes.
TEST(CachedTextMemory, PrivateBytesWithinTheBoundUnderTinyTexts) {
    if (testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
        GTEST_SKIP() << "runs alone: paint_tests --gtest_filter=CachedTextMemory.*";
    }
    Dib dib(kWidth, kHeight, kGrey);
    PrepareText(dib.dc());
    auto draw = [&](int n) {
        const std::wstring text = TinyText(n);
        RECT r{2, 2, 40, 22};
        ::DrawTextW(dib.dc(), text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE);
    };
    // Every glyph, the buffer, the theme and the drawing's own caches made first.
    for (int n = 0; n < 80; ++n) {
        draw(n);
    }
    FlushTextCache();
    const size_t before = CommittedPrivateBytes();
    size_t most = 0;
    for (int n = 0; n < 60000; ++n) {
        draw(n);
        most = std::max(most, TextCacheBytes());
    }
    const size_t grown = CommittedPrivateBytes() - before;
    EXPECT_GT(most, TextCacheBound * 9 / 10);  // it did fill
    EXPECT_LE(most, TextCacheBound);
    EXPECT_LE(grown, TextCacheBound) << "the process grew by " << grown / 1024
                                     << " KiB, the cache counted " << most / 1024 << " KiB";
    FlushTextCache();
}
