// The fidelity layer against what the Win32 documentation says the functions it completes do.
#include <windows.h>
#include <usp10.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dib.h"
#include "rendezvous.h"
#include "wine_fidelity.h"

namespace {

class Theme {
public:
    explicit Theme(const wchar_t* className) : theme_(OpenThemeData(nullptr, className)) {}
    ~Theme() {
        if (theme_) {
            FidelityNameTheme(theme_, nullptr);
            CloseThemeData(theme_);
        }
    }
    Theme(const Theme&) = delete;
    Theme& operator=(const Theme&) = delete;
    HTHEME get() const { return theme_; }

private:
    HTHEME theme_;
};

using ClassNameFn = HRESULT(WINAPI*)(HTHEME, LPWSTR, int);

ClassNameFn Ordinal74() {
    return reinterpret_cast<ClassNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"uxtheme"), MAKEINTRESOURCEA(74))));
}

struct CallbackRecord {
    int calls = 0;
    HDC dc = nullptr;
    std::wstring text;
    int count = 0;
    RECT rect{};
    UINT flags = 0;
    COLORREF textColor = 0;
    UINT textAlign = 0;
    int characterExtra = 0;
    HBRUSH fill = nullptr;  // when set, the callback fills `fillRect` with it
    RECT fillRect{};        // placed relative to the rectangle the callback is handed
    int result = 0;
};

int WINAPI RecordingCallback(HDC dc, LPWSTR text, int count, LPRECT rect, UINT flags,
                             LPARAM lParam) {
    auto* record = reinterpret_cast<CallbackRecord*>(lParam);
    ++record->calls;
    record->dc = dc;
    record->text.assign(text, count);
    record->count = count;
    record->rect = *rect;
    record->flags = flags;
    record->textColor = GetTextColor(dc);
    record->textAlign = GetTextAlign(dc);
    record->characterExtra = GetTextCharacterExtra(dc);
    if (record->fill) {
        RECT fill = record->fillRect;
        OffsetRect(&fill, rect->left, rect->top);
        FillRect(dc, &fill, record->fill);
    }
    return record->result;
}

DTTOPTS Options(DWORD flags) {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    options.dwFlags = flags;
    return options;
}

TEST(FidelityLayer, Installs) {
    EXPECT_TRUE(FidelityInstall());
    EXPECT_TRUE(FidelityInstall());  // a second call does nothing and still succeeds
}

TEST(FidelityLayer, CallbackReceivesTheCallersArgumentsOnItsDc) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    Dib target(64, 32);
    CallbackRecord record;
    record.result = 17;
    DTTOPTS options = Options(DTT_CALLBACK | DTT_TEXTCOLOR);
    options.crText = RGB(0x12, 0x34, 0x56);
    options.pfnDrawTextCallback = RecordingCallback;
    options.lParam = reinterpret_cast<LPARAM>(&record);
    RECT rect{4, 5, 60, 30};
    EXPECT_EQ(
        DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"Abc", 3, DT_SINGLELINE, &rect, &options),
        S_OK);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.dc, target.dc());
    EXPECT_EQ(record.text, L"Abc");
    EXPECT_EQ(record.count, 3);
    EXPECT_TRUE(EqualRect(&record.rect, &rect));
    EXPECT_EQ(record.flags, static_cast<UINT>(DT_SINGLELINE));
    EXPECT_EQ(record.textColor, RGB(0x12, 0x34, 0x56));
}

TEST(FidelityLayer, CompositedDrawingGivesDrawnPixelsTheirAlphaAndNothingElse) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    const uint32_t background = 0x00204060;  // colour, but alpha 0
    Dib target(64, 32, background);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    CallbackRecord record;
    record.fill = red;
    record.fillRect = RECT{6, 4, 16, 12};
    const RECT filled{10, 8, 20, 16};
    DTTOPTS options = Options(DTT_CALLBACK | DTT_COMPOSITED);
    options.pfnDrawTextCallback = RecordingCallback;
    options.lParam = reinterpret_cast<LPARAM>(&record);
    RECT rect{4, 4, 40, 24};
    EXPECT_EQ(DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"x", 1, 0, &rect, &options), S_OK);
    DeleteObject(red);
    EXPECT_GE(record.calls, 1);
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const uint32_t expected = Inside(filled, x, y) ? 0xFFFF0000 : background;
            ASSERT_EQ(target.At(x, y), expected) << x << "," << y;
        }
    }
}

// DTT_CALLBACK_PROC is promised an HDC "to use for drawing" and a rectangle "in logical
// coordinates" where the text goes, no more: a composited drawing hands the callback a DC
// and a rectangle of the layer's own, of the caller's size, in the colour asked and with
// none of the caller's DC state but its font. A callback that draws where the caller's
// rectangle lay on the caller's DC, rather than in the rectangle handed, draws elsewhere.
TEST(FidelityLayer, CompositedCallbackIsHandedADcAndRectangleOfItsOwn) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    Dib target(96, 48, 0);
    SetTextAlign(target.dc(), TA_RIGHT | TA_BASELINE);
    SetTextCharacterExtra(target.dc(), 3);
    SetWindowOrgEx(target.dc(), -5, -2, nullptr);
    CallbackRecord record;
    DTTOPTS options = Options(DTT_CALLBACK | DTT_COMPOSITED | DTT_TEXTCOLOR);
    options.crText = RGB(0x12, 0x34, 0x56);
    options.pfnDrawTextCallback = RecordingCallback;
    options.lParam = reinterpret_cast<LPARAM>(&record);
    RECT rect{30, 12, 70, 30};
    EXPECT_EQ(DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"x", 1, 0, &rect, &options), S_OK);
    EXPECT_GE(record.calls, 1);
    EXPECT_NE(record.dc, target.dc());
    EXPECT_FALSE(EqualRect(&record.rect, &rect));
    EXPECT_EQ(record.rect.right - record.rect.left, rect.right - rect.left);
    EXPECT_EQ(record.rect.bottom - record.rect.top, rect.bottom - rect.top);
    EXPECT_EQ(record.textColor, RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(record.textAlign, static_cast<UINT>(TA_LEFT | TA_TOP));
    EXPECT_EQ(record.characterExtra, 0);
}

TEST(FidelityLayer, CompositedTextLandsInTheTextColourWithAlphaInsideItsRectangle) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    Dib target(120, 40);
    DTTOPTS options = Options(DTT_COMPOSITED | DTT_TEXTCOLOR);
    options.crText = RGB(0x10, 0x80, 0xF0);
    RECT rect{10, 5, 110, 35};
    EXPECT_EQ(DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"Wxyz", -1, DT_SINGLELINE, &rect,
                              &options),
              S_OK);
    int opaque = 0;
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const uint32_t pixel = target.At(x, y);
            if (!Inside(rect, x, y)) {
                ASSERT_EQ(pixel, 0u) << x << "," << y;
            } else if ((pixel >> 24) == 0xFF) {
                ++opaque;
                ASSERT_EQ(pixel, 0xFF1080F0u) << x << "," << y;
            } else {
                // Partly covered pixels hold premultiplied colour: no channel above alpha.
                const uint32_t alpha = pixel >> 24;
                ASSERT_LE((pixel >> 16) & 0xFF, alpha);
                ASSERT_LE((pixel >> 8) & 0xFF, alpha);
                ASSERT_LE(pixel & 0xFF, alpha);
            }
        }
    }
    EXPECT_GT(opaque, 10);
}

TEST(FidelityLayer, BlackTextOnATransparentTargetStillGetsAlpha) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    Dib target(80, 30);
    DTTOPTS options = Options(DTT_COMPOSITED | DTT_TEXTCOLOR);
    options.crText = RGB(0, 0, 0);
    RECT rect{0, 0, 80, 30};
    EXPECT_EQ(DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"Hello", -1, DT_SINGLELINE, &rect,
                              &options),
              S_OK);
    int opaque = 0;
    for (uint32_t pixel : target.Pixels()) {
        opaque += pixel == 0xFF000000u;
    }
    EXPECT_GT(opaque, 10);
}

TEST(FidelityLayer, PlainAndMeasuringCallsGoToWinesOwn) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    Dib target(80, 30, 0x00FFFFFF);
    DTTOPTS plain = Options(DTT_TEXTCOLOR);
    plain.crText = RGB(0, 0, 0);
    RECT rect{0, 0, 80, 30};
    EXPECT_EQ(
        DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"Hello", -1, DT_SINGLELINE, &rect, &plain),
        S_OK);
    int drawn = 0;
    const std::vector<uint32_t> drawing = target.Pixels();
    for (uint32_t pixel : drawing) {
        EXPECT_EQ(pixel >> 24, 0u);  // Wine's own drawing writes no alpha
        drawn += pixel != 0x00FFFFFFu;
    }
    EXPECT_GT(drawn, 10);

    CallbackRecord record;
    DTTOPTS measure = Options(DTT_CALCRECT | DTT_CALLBACK | DTT_COMPOSITED);
    measure.pfnDrawTextCallback = RecordingCallback;
    measure.lParam = reinterpret_cast<LPARAM>(&record);
    RECT measured{0, 0, 0, 0};
    target.Fill(0);
    EXPECT_EQ(DrawThemeTextEx(theme.get(), target.dc(), 0, 0, L"Hello", -1,
                              DT_SINGLELINE | DT_CALCRECT, &measured, &measure),
              S_OK);
    EXPECT_EQ(record.calls, 0);
    EXPECT_GT(measured.right, 0);
    EXPECT_GT(measured.bottom, 0);
    const std::vector<uint32_t> measuring = target.Pixels();
    for (uint32_t pixel : measuring) {
        ASSERT_EQ(pixel, 0u);
    }

    // No options at all: drawn as with options that are all zero.
    Dib none(80, 30, 0x00FFFFFF);
    Dib zero(80, 30, 0x00FFFFFF);
    DTTOPTS zeroed = Options(0);
    RECT r1 = rect;
    RECT r2 = rect;
    EXPECT_EQ(
        DrawThemeTextEx(theme.get(), none.dc(), 0, 0, L"Hello", -1, DT_SINGLELINE, &r1, nullptr),
        DrawThemeTextEx(theme.get(), zero.dc(), 0, 0, L"Hello", -1, DT_SINGLELINE, &r2, &zeroed));
    EXPECT_EQ(none.Pixels(), zero.Pixels());
}

TEST(FidelityLayer, EndBufferedPaintBlendsWithTheGivenFunction) {
    const uint32_t background = 0x00102030;
    Dib target(40, 20, background);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    BP_PAINTPARAMS params{sizeof params, BPPF_ERASE, nullptr, &blend};
    const RECT rect{5, 5, 30, 15};
    HDC buffer = nullptr;
    HPAINTBUFFER paint = BeginBufferedPaint(target.dc(), &rect, BPBF_TOPDOWNDIB, &params, &buffer);
    ASSERT_TRUE(paint && buffer);
    // One opaque premultiplied pixel; the rest of the buffer stays transparent.
    SetPixelV(buffer, 10, 8, RGB(0xFF, 0, 0));
    RGBQUAD* bits = nullptr;
    int rowWidth = 0;
    ASSERT_EQ(GetBufferedPaintBits(paint, &bits, &rowWidth), S_OK);
    bits[(8 - 5) * rowWidth + (10 - 5)].rgbReserved = 0xFF;
    EXPECT_EQ(EndBufferedPaint(paint, TRUE), S_OK);
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            ASSERT_EQ(target.At(x, y), x == 10 && y == 8 ? 0xFFFF0000 : background)
                << x << "," << y;
        }
    }
}

TEST(FidelityLayer, FillRectDoesNotPaintThroughThePatBltExport) {
    Dib target(20, 20, 0);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0x80, 0));
    const RECT rect{2, 3, 12, 13};
    EXPECT_EQ(FillRect(target.dc(), &rect, brush), 1);
    EXPECT_EQ(target.At(2, 3) & 0x00FFFFFF, 0x008000u);
    EXPECT_EQ(target.At(12, 13), 0u);
    // A system colour index plus one stands for that colour's brush.
    EXPECT_EQ(FillRect(target.dc(), &rect, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)), 1);
    EXPECT_EQ(target.At(5, 5) & 0x00FFFFFF,
              static_cast<uint32_t>(GetRValue(GetSysColor(COLOR_WINDOW)) << 16 |
                                    GetGValue(GetSysColor(COLOR_WINDOW)) << 8 |
                                    GetBValue(GetSysColor(COLOR_WINDOW))));
    DeleteObject(brush);
}

// Windows draws theme parts from any number of threads at once. Wine draws a part's image by
// selecting one cached bitmap into a DC of the calling thread, and a bitmap can be selected
// into one DC only, so a thread drawing the same part as another gets nothing.
TEST(FidelityLayer, ThemePartsDrawnOnManyThreadsAtOnceComeOutWhole) {
    Theme theme(L"Header");
    ASSERT_TRUE(theme.get());
    const RECT rect{0, 0, 160, 24};
    const int hot = 2;  // HIS_HOT: an image part
    Dib reference(160, 24);
    ASSERT_EQ(
        DrawThemeBackgroundEx(theme.get(), reference.dc(), HP_HEADERITEM, hot, &rect, nullptr),
        S_OK);
    const std::vector<uint32_t> expected = reference.Pixels();
    ASSERT_NE(expected[80 + 12 * 160], 0u) << "the part drew nothing";

    constexpr int kThreads = 4;
    constexpr int kDraws = 300;
    std::atomic<int> wrong{0};
    Rendezvous start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Dib target(160, 24);
            start.ArriveAndWait();
            for (int i = 0; i < kDraws; ++i) {
                target.Fill(0);
                DrawThemeBackgroundEx(theme.get(), target.dc(), HP_HEADERITEM, hot, &rect, nullptr);
                if (target.Pixels() != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kDraws << " drawings";
}

// Windows shapes text on many threads at once. Wine's Uniscribe keeps one script cache per
// font for all threads: when two threads make the cache of a font at the same moment, Wine
// frees one of the two and leaves it in its list, and the heap is corrupted. Edit controls
// shape their text this way. Here every thread shapes with each new font at the same moment.
TEST(FidelityLayer, TextShapedOnManyThreadsAtOnceComesOutWhole) {
    const wchar_t text[] = L"Documents 12/01/2026 09:00 File folder";
    const int length = int(wcslen(text));
    constexpr int kWidth = 360;
    constexpr int kHeight = 40;
    auto draw = [&](const Dib& target, HFONT font) {
        HGDIOBJ previous = SelectObject(target.dc(), font);
        SCRIPT_STRING_ANALYSIS analysis = nullptr;
        if (SUCCEEDED(ScriptStringAnalyse(target.dc(), text, length, length * 3 / 2 + 16, -1,
                                          SSA_GLYPHS | SSA_FALLBACK | SSA_LINK, 0, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, &analysis))) {
            ScriptStringOut(analysis, 2, 2, 0, nullptr, 0, 0, FALSE);
            ScriptStringFree(&analysis);
        }
        SelectObject(target.dc(), previous);
    };
    constexpr int kFonts = 150;
    std::vector<HFONT> fonts;
    std::vector<std::vector<uint32_t>> expected;
    for (int i = 0; i < kFonts; ++i) {
        fonts.push_back(CreateFontW(-(9 + i % 20), 0, 0, 0, i % 2 ? FW_BOLD : FW_NORMAL, i % 3 == 0,
                                    FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH,
                                    i % 4 < 2 ? L"Tahoma" : L"Arial"));
        Dib reference(kWidth, kHeight, 0x00FFFFFF);
        draw(reference, fonts.back());
        expected.push_back(reference.Pixels());
        ASSERT_NE(std::count(expected.back().begin(), expected.back().end(), 0x00FFFFFFu),
                  kWidth * kHeight)
            << "font " << i << " drew nothing";
    }

    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<Rendezvous>> together;
    for (int i = 0; i < kFonts; ++i) {
        together.push_back(std::make_unique<Rendezvous>(kThreads));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Dib target(kWidth, kHeight);
            for (int i = 0; i < kFonts; ++i) {
                target.Fill(0x00FFFFFF);
                together[i]->ArriveAndWait();
                draw(target, fonts[i]);
                if (target.Pixels() != expected[i]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (HFONT font : fonts) {
        DeleteObject(font);
    }
    EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kFonts << " drawings";
}

TEST(FidelityLayer, Ordinal74AnswersTheNamesGivenAndFailsForOthers) {
    ClassNameFn className = Ordinal74();
    ASSERT_NE(className, nullptr);
    Theme header(L"Header");
    Theme rebar(L"Rebar");
    ASSERT_TRUE(header.get() && rebar.get());
    ASSERT_TRUE(FidelityNameTheme(header.get(), L"ItemsView"));

    wchar_t buffer[255];
    EXPECT_EQ(className(header.get(), buffer, 255), S_OK);
    EXPECT_STREQ(buffer, L"ItemsView");

    if (rebar.get() != header.get()) {
        wcscpy(buffer, L"junk");
        EXPECT_TRUE(FAILED(className(rebar.get(), buffer, 255)));
        EXPECT_STREQ(buffer, L"");
    }
    wcscpy(buffer, L"junk");
    EXPECT_TRUE(FAILED(className(reinterpret_cast<HTHEME>(0x1234), buffer, 255)));
    EXPECT_STREQ(buffer, L"");

    // Too small a buffer fails and is left terminated.
    wchar_t small[4];
    EXPECT_TRUE(FAILED(className(header.get(), small, 4)));
    EXPECT_EQ(small[3], L'\0');
    EXPECT_TRUE(FAILED(className(header.get(), nullptr, 255)));

    // Naming again replaces the name; forgetting makes the handle unknown.
    ASSERT_TRUE(FidelityNameTheme(header.get(), L"Header"));
    EXPECT_EQ(className(header.get(), buffer, 255), S_OK);
    EXPECT_STREQ(buffer, L"Header");
    FidelityNameTheme(header.get(), nullptr);
    EXPECT_TRUE(FAILED(className(header.get(), buffer, 255)));
}

}  // namespace

int main(int argc, char** argv) {
    if (!FidelityInstall()) {
        fprintf(stderr, "the fidelity layer could not be installed\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
