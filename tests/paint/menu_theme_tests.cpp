// The "Menu" theme kept per thread for redirected text, and the savings of the buffered text
// painter: every case draws on real DIB sections through the hooks and compares pixels.
#include <windows.h>
#include <uxtheme.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "folder_windows.h"
#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/gdi_text.h"
#include "paint/menu_theme.h"
#include "paint/theme_text.h"
#include "paint_support.h"
#include "paint/text_cache.h"

using namespace Frostvane;

namespace {

constexpr uint32_t kBackground = 0x00C0C0C0;
constexpr int kWidth = 200;
constexpr int kHeight = 48;

void PrepareText(HDC dc) {
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, RGB(0x20, 0x40, 0x80));
    SetBkMode(dc, TRANSPARENT);
}

int Changed(const Dib& dib) {
    int changed = 0;
    for (uint32_t pixel : dib.Pixels()) {
        changed += pixel != kBackground;
    }
    return changed;
}

// DrawTextW through the hooks on a fresh DIB; its pixels.
std::vector<uint32_t> DrawTextOf(const wchar_t* text) {
    Dib dib(kWidth, kHeight, kBackground);
    PrepareText(dib.dc());
    RECT r{10, 8, 150, 40};
    ::DrawTextW(dib.dc(), text, -1, &r, DT_SINGLELINE);
    return dib.Pixels();
}

std::vector<uint32_t> DrawFrost() {
    return DrawTextOf(L"Frost");
}

// Runs `body` on a thread of its own, which starts with no kept theme, and waits for it.
void OnNewThread(const std::function<void()>& body) {
    std::thread(body).join();
}

}  // namespace

// One opening per thread however many drawings; a WM_THEMECHANGED to the thread's folder
// window has the next drawing close the stale theme and open a fresh one; the folder view's
// destruction closes it while the thread lives on. Every drawing has the same pixels.
TEST(KeptMenuTheme, OpenedOnceFollowsAThemeChangeAndGoesWithTheFolderView) {
    MenuThemeLog log;
    struct Seen {
        int openedAfterThree = -1, stillOpenAfterThree = -1;
        int openedAfterChange = -1, stillOpenAfterChange = -1;
        bool staleClosed = false;
        int differingAfterChange = -1, changedPixels = -1;
        int stillOpenAfterView = -1;
    } seen;
    OnNewThread([&] {
        const DWORD thread = GetCurrentThreadId();
        {
            FolderWindow folder;
            const std::vector<uint32_t> first = DrawFrost();
            DrawFrost();
            const std::vector<uint32_t> third = DrawFrost();
            seen.changedPixels = 0;
            for (uint32_t pixel : first) {
                seen.changedPixels += pixel != kBackground;
            }
            seen.openedAfterThree = log.OpenedBy(thread);
            seen.stillOpenAfterThree = log.StillOpen();

            SendMessageW(folder.frame, WM_THEMECHANGED, 0, 0);
            const std::vector<uint32_t> afterChange = DrawFrost();
            DrawFrost();
            seen.openedAfterChange = log.OpenedBy(thread);
            seen.stillOpenAfterChange = log.StillOpen();
            seen.staleClosed = log.Closed(thread, 0);
            seen.differingAfterChange = 0;
            for (size_t i = 0; i < first.size(); ++i) {
                seen.differingAfterChange += (afterChange[i] != first[i]) + (third[i] != first[i]);
            }
        }
        seen.stillOpenAfterView = log.StillOpen();
    });
    EXPECT_GT(seen.changedPixels, 20);  // the text is there
    EXPECT_EQ(seen.openedAfterThree, 1);
    EXPECT_EQ(seen.stillOpenAfterThree, 1);
    EXPECT_EQ(seen.openedAfterChange, 2);
    EXPECT_EQ(seen.stillOpenAfterChange, 1);
    EXPECT_TRUE(seen.staleClosed);
    EXPECT_EQ(seen.differingAfterChange, 0);
    EXPECT_EQ(seen.stillOpenAfterView, 0);
}

namespace {

// ExtTextOutW with advances through the hooks on a fresh DIB; its pixels.
std::vector<uint32_t> DrawFrostWithAdvances() {
    static const INT advances[] = {9, 9, 9, 9, 9};
    Dib dib(kWidth, kHeight, kBackground);
    PrepareText(dib.dc());
    ::ExtTextOutW(dib.dc(), 12, 9, 0, nullptr, L"Frost", 5, advances);
    return dib.Pixels();
}

}  // namespace

// A kept theme whose drawing fails (as a stale handle's does) is closed and the drawing is
// made again with a fresh one: the same pixels as any other drawing.
TEST(KeptMenuTheme, RenewedWhenItsDrawingFails) {
    static int failures = 0;
    static decltype(&DrawThemeTextEx) unhooked = nullptr;
    // The first composited drawing fails, as one with a handle gone stale does.
    static auto failingOnce = [](HTHEME theme, HDC dc, int part, int state, LPCWSTR text, int count,
                                 DWORD flags, LPRECT rect, const DTTOPTS* options) -> HRESULT {
        if (options && (options->dwFlags & DTT_COMPOSITED) && failures == 0) {
            ++failures;
            return E_HANDLE;
        }
        return unhooked(theme, dc, part, state, text, count, flags, rect, options);
    };
    const struct {
        const char* name;
        std::vector<uint32_t> (*draw)();
    } paths[] = {{"DrawTextW", DrawFrost}, {"ExtTextOutW lpDx", DrawFrostWithAdvances}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        const std::vector<uint32_t> expected = path.draw();
        MenuThemeLog log;
        int openedBefore = -1, opened = -1, stillOpen = -1, differing = -1;
        bool staleClosed = false;
        failures = 0;
        OnNewThread([&] {
            const DWORD thread = GetCurrentThreadId();
            FlushTextCache();  // drawn afresh, not taken from the drawing just made
            path.draw();
            openedBefore = log.OpenedBy(thread);
            std::vector<uint32_t> renewed;
            {
                using DrawThemeTextExFn =
                    HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT, const DTTOPTS*);
                FakeUnhooked fake(
                    HookDrawThemeTextEx,
                    reinterpret_cast<void*>(static_cast<DrawThemeTextExFn>(failingOnce)));
                unhooked = reinterpret_cast<decltype(&DrawThemeTextEx)>(
                    fake.original() ? fake.original() : HookTable[HookDrawThemeTextEx].target);
                renewed = path.draw();
            }
            opened = log.OpenedBy(thread);
            staleClosed = log.Closed(thread, 0);
            differing = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                differing += renewed[i] != expected[i];
            }
            ReleaseThreadMenuTheme();
            stillOpen = log.StillOpen();
        });
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(openedBefore, 1);
        EXPECT_EQ(opened, 2);
        EXPECT_TRUE(staleClosed);
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(stillOpen, 0);
    }
}

// A thread without a folder window keeps its theme until it ends.
TEST(KeptMenuTheme, ClosedWhenItsThreadEnds) {
    MenuThemeLog log;
    DWORD thread = 0;
    int openWhileAlive = -1;
    OnNewThread([&] {
        thread = GetCurrentThreadId();
        DrawFrost();
        DrawFrost();
        openWhileAlive = log.StillOpen();
    });
    EXPECT_EQ(log.OpenedBy(thread), 1);
    EXPECT_EQ(openWhileAlive, 1);
    EXPECT_EQ(log.StillOpen(), 0);
}

// At unload every thread's kept theme is closed, also those of threads still alive; a
// drawing after that opens a theme again, which the thread's end closes.
TEST(KeptMenuTheme, EveryThreadsThemeClosedAtUnload) {
    MenuThemeLog log;
    FlushTextCache();  // every text drawn afresh, not taken from earlier drawings
    HANDLE drawn[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                       CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD ids[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            // A text of each thread's own, which no other drawing can have kept.
            const wchar_t* text = i == 0 ? L"Frost 0" : L"Frost 1";
            ids[i] = GetCurrentThreadId();
            DrawTextOf(text);
            SetEvent(drawn[i]);
            WaitForSingleObject(released, INFINITE);
            DrawTextOf(text);
        });
    }
    WaitForMultipleObjects(2, drawn, TRUE, INFINITE);
    EXPECT_EQ(log.StillOpen(), 2);
    ReleaseAllMenuThemes();  // as the unload does, with the kept text
    FlushTextCache();
    EXPECT_EQ(log.StillOpen(), 0);
    SetEvent(released);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(log.OpenedBy(ids[0]), 2);
    EXPECT_EQ(log.OpenedBy(ids[1]), 2);
    EXPECT_EQ(log.StillOpen(), 0);
    CloseHandle(drawn[0]);
    CloseHandle(drawn[1]);
    CloseHandle(released);
}

namespace {

const INT kAdvances[] = {9, 9, 9, 9, 9};

// One text call, made through the hooks (or unhooked, on a twin), and what it returned.
struct ClipCase {
    const char* name;
    std::function<long long(HDC dc, bool hooked)> call;
};

std::vector<ClipCase> ClipCases() {
    return {
        {"DrawTextW",
         [](HDC dc, bool hooked) -> long long {
             RECT r{10, 8, 150, 40};
             return (hooked ? ::DrawTextW : Unhooked<HookDrawTextW>())(dc, L"Frost", -1, &r,
                                                                       DT_SINGLELINE | DT_VCENTER);
         }},
        {"DrawTextW words",
         [](HDC dc, bool hooked) -> long long {
             RECT r{10, 2, 90, 46};
             return (hooked ? ::DrawTextW : Unhooked<HookDrawTextW>())(
                 dc, L"Frost vane frost vane", -1, &r, DT_WORDBREAK | DT_BOTTOM);
         }},
        {"ExtTextOutW",
         [](HDC dc, bool hooked) -> long long {
             return (hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>())(dc, 12, 9, 0, nullptr,
                                                                           L"Frost", 5, nullptr);
         }},
        {"ExtTextOutW lpDx",
         [](HDC dc, bool hooked) -> long long {
             return (hooked ? ::ExtTextOutW : Unhooked<HookExtTextOutW>())(dc, 12, 9, 0, nullptr,
                                                                           L"Frost", 5, kAdvances);
         }},
        {"DrawThemeTextEx",
         [](HDC dc, bool hooked) -> long long {
             HTHEME theme = OpenThemeData(nullptr, L"Button");
             RECT r{10, 8, 150, 40};
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR;
             options.crText = RGB(0x20, 0x40, 0x80);
             const HRESULT result = (hooked ? ::DrawThemeTextEx : Unhooked<HookDrawThemeTextEx>())(
                 theme, dc, 0, 0, L"Frost", -1, DT_SINGLELINE, &r, &options);
             CloseThemeData(theme);
             return result;
         }},
    };
}

// Only the given part of the DIB is visible.
void ClipTo(HDC dc, const RECT& visible) {
    HRGN region = CreateRectRgnIndirect(&visible);
    SelectClipRgn(dc, region);
    DeleteObject(region);
}

}  // namespace

// Text wholly outside the clip region opens no theme, begins no buffer, changes no pixel and
// returns what the unhooked call returns, on a thread where every text path is redirected.
TEST(HiddenText, CostsNoThemeNoBufferAndReturnsTheDrawnAnswer) {
    MenuThemeLog log;
    for (const ClipCase& test : ClipCases()) {
        SCOPED_TRACE(test.name);
        struct {
            long long hooked = 0, unhooked = -1;
            int changed = -1, opened = -1;
            size_t buffers = 99;
        } seen;
        OnNewThread([&] {
            Dib dib(kWidth, kHeight, kBackground);
            Dib twin(kWidth, kHeight, kBackground);
            PrepareText(dib.dc());
            PrepareText(twin.dc());
            ClipTo(dib.dc(), RECT{160, 0, kWidth, kHeight});
            ClipTo(twin.dc(), RECT{160, 0, kWidth, kHeight});
            BufferLog buffers;
            seen.hooked = test.call(dib.dc(), true);
            seen.buffers = buffers.Rects().size();
            seen.unhooked = test.call(twin.dc(), false);
            seen.changed = Changed(dib);
            seen.opened = log.OpenedBy(GetCurrentThreadId());
        });
        EXPECT_EQ(seen.hooked, seen.unhooked);
        EXPECT_EQ(seen.changed, 0);
        EXPECT_EQ(seen.buffers, 0u);
        EXPECT_EQ(seen.opened, 0);
    }
}

// DT_NOCLIP text spills past its rectangle, and redirected text shows its spill as GDI's
// does: a rectangle outside the clip region still shows what the text spills into it.
TEST(HiddenText, SpillOfAHiddenRectangleShowsAsGdisDoes) {
    const UINT format = DT_SINGLELINE | DT_NOCLIP;
    const ClipCase cases[] = {
        {"DrawTextW",
         [&](HDC dc, bool hooked) -> long long {
             RECT r{4, 8, 30, 40};
             return (hooked ? ::DrawTextW : Unhooked<HookDrawTextW>())(dc, L"Frostvane frost", -1,
                                                                       &r, format);
         }},
        // Windows' DrawThemeTextEx draws the text itself; Wine's goes through the hooked
        // DrawTextW. A stand-in that draws as Windows' does (composited text opaque where it
        // is drawn) shows where its text lands.
        {"DrawThemeTextEx",
         [&](HDC dc, bool hooked) -> long long {
             using DrawThemeTextExFn =
                 HRESULT (*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, LPRECT, const DTTOPTS*);
             static auto drawsItself = [](HTHEME, HDC target, int, int, LPCWSTR text, int count,
                                          DWORD flags, LPRECT box,
                                          const DTTOPTS* options) -> HRESULT {
                 const COLORREF color = SetTextColor(target, options->crText);
                 Unhooked<HookDrawTextW>()(target, text, count, box, flags);
                 SetTextColor(target, color);
                 DIBSECTION section{};
                 if ((options->dwFlags & DTT_COMPOSITED) &&
                     GetObjectW(GetCurrentObject(target, OBJ_BITMAP), sizeof section, &section) ==
                         sizeof section &&
                     section.dsBm.bmBits) {
                     GdiFlush();
                     auto* bits = static_cast<uint32_t*>(section.dsBm.bmBits);
                     const long pixels = section.dsBm.bmWidth * std::labs(section.dsBm.bmHeight);
                     for (long i = 0; i < pixels; ++i) {
                         bits[i] |= (bits[i] & 0x00FFFFFF) ? 0xFF000000u : 0u;
                     }
                 }
                 return S_OK;
             };
             const DrawThemeTextExFn itself = drawsItself;
             RECT r{4, 8, 30, 40};
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR;
             options.crText = RGB(0x20, 0x40, 0x80);
             if (!hooked) {
                 return itself(nullptr, dc, 0, 0, L"Frostvane frost", -1, format, &r, &options);
             }
             FakeUnhooked fake(HookDrawThemeTextEx, reinterpret_cast<void*>(itself));
             HTHEME theme = OpenThemeData(nullptr, L"Button");
             const HRESULT result =
                 ::DrawThemeTextEx(theme, dc, 0, 0, L"Frostvane frost", -1, format, &r, &options);
             CloseThemeData(theme);
             return result;
         }},
    };
    for (const ClipCase& test : cases) {
        SCOPED_TRACE(test.name);
        Dib dib(kWidth, kHeight, kBackground);
        Dib twin(kWidth, kHeight, kBackground);
        PrepareText(dib.dc());
        PrepareText(twin.dc());
        ClipTo(dib.dc(), RECT{40, 0, kWidth, kHeight});
        ClipTo(twin.dc(), RECT{40, 0, kWidth, kHeight});
        const long long expected = test.call(twin.dc(), false);
        EXPECT_GT(Changed(twin), 20);  // unhooked, the spill lands past x = 40
        EXPECT_EQ(test.call(dib.dc(), true), expected);
        EXPECT_NEAR(Changed(dib), Changed(twin), Changed(twin) / 10);
    }
}

// Partly visible text: the paint buffer covers the text's box within the clip box, and the
// pixels inside the clip are those of the same drawing made without any clip.
TEST(BufferedText, BufferCoversTheTextBoxWithinTheClipBoxOnly) {
    constexpr int kClipRight = 40;
    for (const ClipCase& test : ClipCases()) {
        SCOPED_TRACE(test.name);
        Dib whole(kWidth, kHeight, kBackground);
        Dib clipped(kWidth, kHeight, kBackground);
        PrepareText(whole.dc());
        PrepareText(clipped.dc());
        const long long wholeResult = test.call(whole.dc(), true);
        ClipTo(clipped.dc(), RECT{0, 0, kClipRight, kHeight});
        BufferLog buffers;
        EXPECT_EQ(test.call(clipped.dc(), true), wholeResult);
        for (const RECT& buffer : buffers.Rects()) {
            EXPECT_LE(buffer.right, kClipRight);
            EXPECT_GT(buffer.right, buffer.left);
        }
        EXPECT_FALSE(buffers.Rects().empty());
        int differing = 0, outsideChanged = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (x < kClipRight) {
                    differing += clipped.At(x, y) != whole.At(x, y);
                } else {
                    outsideChanged += clipped.At(x, y) != kBackground;
                }
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(outsideChanged, 0);
    }
}

// Single-line text buffers only where it can put ink, and draws exactly what a buffer over
// its whole rectangle gets: the same composited drawing, made by the test.
TEST(BufferedText, SingleLineTextBuffersItsInkOnlyWithTheSamePixels) {
    struct InkCase {
        const char* name;
        const wchar_t* text;
        UINT format;
        bool italic;
        RECT rect;
    };
    const InkCase cases[] = {
        {"left", L"Frost", DT_SINGLELINE | DT_VCENTER, false, {10, 8, 190, 40}},
        {"centred", L"Frost", DT_SINGLELINE | DT_CENTER | DT_VCENTER, false, {10, 8, 190, 40}},
        {"right", L"Frost", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, false, {10, 8, 190, 40}},
        {"italic overhang", L"fjf Wff", DT_SINGLELINE, true, {10, 8, 190, 40}},
        {"prefix", L"&Frost && vane", DT_SINGLELINE | DT_CENTER, false, {10, 8, 190, 40}},
        {"ellipsis",
         L"Frostvane frostvane frostvane",
         DT_SINGLELINE | DT_END_ELLIPSIS,
         false,
         {10, 8, 90, 40}},
        {"wider than its rectangle",
         L"Frostvane frostvane",
         DT_SINGLELINE | DT_RIGHT,
         false,
         {10, 8, 60, 40}},
    };
    // The route's call through the hooks, and its drawing in a buffer over all of the
    // rectangle; each returns what it returned.
    struct Route {
        const char* name;
        std::function<long long(HDC dc, const InkCase& test, RECT* rect)> hooked;
        std::function<long long(HDC buffer, const InkCase& test, RECT* rect)> whole;
    };
    HTHEME menu = OpenThemeData(nullptr, L"Menu");
    HTHEME button = OpenThemeData(nullptr, L"Button");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(button);
    const Route routes[] = {
        {"DrawTextW",
         [](HDC dc, const InkCase& test, RECT* rect) -> long long {
             return ::DrawTextW(dc, test.text, -1, rect, test.format);
         },
         [&](HDC buffer, const InkCase& test, RECT* rect) -> long long {
             DrawTextCall drawing;
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR | DTT_CALLBACK | DTT_COMPOSITED;
             options.crText = RGB(0x20, 0x40, 0x80);  // the colour PrepareText gives
             options.pfnDrawTextCallback = UnhookedDrawTextCallback;
             options.lParam = reinterpret_cast<LPARAM>(&drawing);
             Unhooked<HookDrawThemeTextEx>()(menu, buffer, 0, 0, test.text, -1, test.format, rect,
                                             &options);
             return drawing.height;
         }},
        {"DrawThemeTextEx",
         [&](HDC dc, const InkCase& test, RECT* rect) -> long long {
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR;
             options.crText = GetTextColor(dc);
             return ::DrawThemeTextEx(button, dc, 1, 1, test.text, -1, test.format, rect, &options);
         },
         [&](HDC buffer, const InkCase& test, RECT* rect) -> long long {
             DTTOPTS options{};
             options.dwSize = sizeof options;
             options.dwFlags = DTT_TEXTCOLOR | DTT_COMPOSITED;
             options.crText = RGB(0x20, 0x40, 0x80);  // the colour PrepareText gives
             return Unhooked<HookDrawThemeTextEx>()(button, buffer, 1, 1, test.text, -1,
                                                    test.format, rect, &options);
         }},
    };
    for (const Route& route : routes) {
        for (const InkCase& test : cases) {
            SCOPED_TRACE(std::string(route.name) + ", " + test.name);
            LOGFONTW face{};
            GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
            face.lfHeight = 18;
            face.lfItalic = test.italic;
            HFONT font = CreateFontIndirectW(&face);
            Dib hooked(kWidth, kHeight, kBackground);
            Dib whole(kWidth, kHeight, kBackground);
            for (const Dib* dib : {&hooked, &whole}) {
                PrepareText(dib->dc());
                SelectObject(dib->dc(), font);
            }
            RECT r = test.rect;
            BufferLog buffers;
            const long long result = route.hooked(hooked.dc(), test, &r);
            const std::vector<RECT> used = buffers.Rects();

            RECT wholeRect = test.rect;
            long long wholeResult = 0;
            ASSERT_TRUE(BufferedTextPaint(whole.dc(), &wholeRect, [&](HDC buffer) noexcept {
                // As inside the detours: the GDI text the drawing makes passes through.
                ThreadSet::Scope inThemeText(ThemeTextActiveSet, GetCurrentThreadId());
                wholeResult = route.whole(buffer, test, &wholeRect);
            }));
            EXPECT_EQ(result, wholeResult);
            EXPECT_EQ(DifferingPixels(hooked, whole), 0);
            EXPECT_GT(Changed(hooked), 20);
            ASSERT_EQ(used.size(), 1u);
            EXPECT_GE(used[0].left, test.rect.left);
            EXPECT_LE(used[0].right, test.rect.right);
            if (test.rect.right - test.rect.left > 150) {
                EXPECT_LT(used[0].right - used[0].left, test.rect.right - test.rect.left);
            }
            SelectObject(hooked.dc(), GetStockObject(DEFAULT_GUI_FONT));
            SelectObject(whole.dc(), GetStockObject(DEFAULT_GUI_FONT));
            DeleteObject(font);
        }
    }
    CloseThemeData(button);
    CloseThemeData(menu);
}
