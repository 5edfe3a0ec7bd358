// End-to-end benchmarks, each a ratio of two figures measured side by side in one run, each
// table printed in Markdown:
// - repaints of a folder view of 200 items in the stand-in explorer.exe, with Frostvane.dll
//   loaded through COM and without it (alternating processes): texts seen before, the view
//   scrolled a page at a time, every text new; and the memory the kept text holds after 50
//   views of new texts, against the same runs with it off;
// - each text path (DrawTextW, ExtTextOutW with and without advances, DrawThemeTextEx, one
//   cell of the view and the 600 new cells of a first paint) redirected by the detours
//   against the unhooked function and against its floor: the same composited drawing of
//   the same text over the route's own box, into one kept buffer, and its blend
//   (alternating blocks, one process);
// - the first creation of the object (hooks created and enabled) with 100 other threads
//   alive against none (alternating processes).
// Run it in a prefix of its own: scripts/wine-run build/wine build/bench/e2e/bench_e2e.exe
// (`--text-paths` for the text paths alone).
#include <windows.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hook/hook_table.h"
#include "paint/buffered_text.h"
#include "paint/ext_text_out.h"
#include "paint/text_cache.h"
#include "paint/text_services_caller.h"
#include "hook_engine.h"
#include "standin_run.h"
#include "wine_fidelity.h"

using namespace Frostvane;

namespace {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Number(const StandinResult& run, const std::wstring& prefix,
              const std::vector<std::wstring>& parts, const std::wstring& key) {
    const std::wstring text = run.Value(prefix, parts, key);
    return text.empty() ? -1 : _wtof(text.c_str());
}

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// Repaints of the 200-item view in the stand-in, with and without the DLL, in alternating
// processes: the figure "per-repaint-us" of the log line `line`, medians of `rounds`
// processes each.
struct RepaintFigures {
    double without, with;
};
RepaintFigures BenchRepaints(const std::wstring& name, const std::wstring& option,
                             const std::wstring& line, int rounds) {
    const std::wstring common =
        L"--items 200 --size 1400x1000 --paints 2 " + option + L" --open \"C:\\users\\Public\"";
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) {
        const StandinResult plain = RunStandin(L"bench-plain-" + name, common + L" --no-bho");
        const StandinResult hooked = RunStandin(L"bench-hooked-" + name, common);
        without.push_back(Number(plain, line, {}, L"per-repaint-us"));
        with.push_back(Number(hooked, line, {}, L"per-repaint-us"));
        if (Number(hooked, L"objects", {}, L"count") != 1) {
            fwprintf(stderr, L"(%ls, round %d: the DLL was not created)\n", name.c_str(), round);
        }
    }
    return {Median(without), Median(with)};
}

// Private bytes after 50 views of new texts, with the kept text on and off, in alternating
// processes; medians of `rounds` each.
std::pair<double, double> BenchHeldMemory(int rounds) {
    const std::wstring arguments =
        L"--items 200 --size 1400x1000 --paints 1 --bench-new 50 --open \"C:\\users\\Public\"";
    std::vector<double> on, off;
    for (int round = 0; round < rounds; ++round) {
        const StandinResult kept = RunStandin(L"bench-held-on", arguments);
        SetEnvironmentVariableW(L"FROSTVANE_TEXT_CACHE", L"off");
        const StandinResult afresh = RunStandin(L"bench-held-off", arguments);
        SetEnvironmentVariableW(L"FROSTVANE_TEXT_CACHE", nullptr);
        on.push_back(Number(kept, L"bench-new", {}, L"private-bytes"));
        off.push_back(Number(afresh, L"bench-new", {}, L"private-bytes"));
    }
    return {Median(on), Median(off)};
}

void BenchStandin(int rounds) {
    const RepaintFigures seen =
        BenchRepaints(L"seen", L"--bench-repaints 40", L"bench window", rounds);
    const RepaintFigures scroll =
        BenchRepaints(L"scroll", L"--bench-scroll 40", L"bench-scroll", rounds);
    const RepaintFigures fresh = BenchRepaints(L"new", L"--bench-new 20", L"bench-new", rounds);
    const auto [on, off] = BenchHeldMemory(3);
    auto ratio = [](const RepaintFigures& f) { return f.without > 0 ? f.with / f.without : 0; };
    wprintf(
        L"\n| scenario (stand-in, 200-item view; medians of %d processes each) | without the "
        L"DLL | with the DLL | ratio | goal |\n|---|---|---|---|---|\n",
        rounds);
    wprintf(L"| repaint, texts seen before (40 repaints) | %.1f ms | %.1f ms | %.2f | <= 1.25 |\n",
            seen.without / 1e3, seen.with / 1e3, ratio(seen));
    wprintf(
        L"| scrolled one page at a time, half the texts new (40 steps) | %.1f ms | %.1f ms | "
        L"%.2f | <= 1.6 |\n",
        scroll.without / 1e3, scroll.with / 1e3, ratio(scroll));
    wprintf(
        L"| first paint, all 600 texts new (20 views) | %.1f ms | %.1f ms | %.2f | its floor: "
        L"the text paths' last row |\n",
        fresh.without / 1e3, fresh.with / 1e3, ratio(fresh));
    wprintf(
        L"\n| memory (medians of 3 processes each) | kept text on | kept text off | held by "
        L"the kept text | goal |\n|---|---|---|---|---|\n| private bytes after 50 views of "
        L"new texts | %.1f MiB | %.1f MiB | %.2f MiB | <= %.0f MiB |\n",
        on / 1048576, off / 1048576, (on - off) / 1048576, double(TextCacheBound) / 1048576);
}

// One text path: the call as a program makes it, given the index of the text to draw (each
// index a text that no other index draws), and its floor.
struct TextPath {
    const wchar_t* name;
    std::function<void(int text)> call;
    std::function<void(int text)> floor;
    const wchar_t* goal;
};

// Runs `draw` on texts first, first + 1, ... and gives the time of one call.
double PerCall(const std::function<void(int)>& draw, int first, int calls) {
    const double start = Seconds();
    for (int i = 0; i < calls; ++i) {
        draw(first + i);
    }
    return (Seconds() - start) / calls;
}

struct PathFigures {
    double unhooked, fresh, seen, floor;  // seconds per call
};

constexpr int kBlock = 150;
constexpr int kBlocks = 8;

// The call with every hook disabled (unhooked), its floor (hooks disabled too), and the
// call with every hook enabled (redirected) on texts never drawn before and on one text
// drawn again and again, in alternating blocks. Disabling all of them, not calling one
// trampoline, keeps Wine's own layering out of the baseline: its DrawTextW draws through
// the exported ExtTextOutW, which is hooked too.
PathFigures BenchTextPath(const TextPath& path) {
    FlushTextCache();
    for (int i = 0; i < 20; ++i) {  // warm all of them on text 0, which is "seen before"
        path.call(0);
        path.floor(0);
    }
    int next = 1;
    double unhooked = 0, fresh = 0, seen = 0, floor = 0;
    for (int block = 0; block < kBlocks; ++block) {
        MH_DisableHook(MH_ALL_HOOKS);
        unhooked += PerCall(path.call, next, kBlock) / kBlocks;
        floor += PerCall(path.floor, next, kBlock) / kBlocks;
        MH_EnableHook(MH_ALL_HOOKS);
        fresh += PerCall(path.call, next, kBlock) / kBlocks;
        seen += PerCall([&](int) { path.call(0); }, 0, kBlock) / kBlocks;
        next += kBlock;
    }
    FlushTextCache();
    wprintf(L"| %ls | %.1f us | %.1f us | %.1f us | %.1f us | %.2f | %ls |\n", path.name,
            unhooked * 1e6, fresh * 1e6, seen * 1e6, floor * 1e6, fresh / floor, path.goal);
    return {unhooked, fresh, seen, floor};
}

// The floors' one kept buffer: a 32-bit top-down DIB section and its DC, as the detours
// keep one per thread.
class FloorBuffer {
public:
    FloorBuffer(int width, int height) : width_(width) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc_ = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<uint32_t*>(bits);
        original_ = SelectObject(dc_, bitmap_);
        originalFont_ = GetCurrentObject(dc_, OBJ_FONT);
        clip_ = CreateRectRgn(0, 0, 0, 0);
    }
    ~FloorBuffer() {
        SelectObject(dc_, originalFont_);
        SelectObject(dc_, original_);
        DeleteObject(bitmap_);
        DeleteObject(clip_);
        DeleteDC(dc_);
    }
    FloorBuffer(const FloorBuffer&) = delete;
    FloorBuffer& operator=(const FloorBuffer&) = delete;

    // Clears `box` of the buffer, gives it the target's coordinates there and its font (kept
    // selected while the target's stays the same, as the detours keep one of its LOGFONT),
    // runs draw(buffer) and blends the box onto the target.
    template <typename Draw>
    void Paint(HDC target, const RECT& box, Draw draw) {
        const int width = box.right - box.left;
        const int height = box.bottom - box.top;
        GdiFlush();
        for (int row = 0; row < height; ++row) {
            memset(bits_ + size_t(row) * width_, 0, size_t(width) * 4);
        }
        SetWindowOrgEx(dc_, box.left, box.top, nullptr);
        SetRectRgn(clip_, 0, 0, width, height);
        SelectClipRgn(dc_, clip_);
        const HGDIOBJ font = GetCurrentObject(target, OBJ_FONT);
        if (GetCurrentObject(dc_, OBJ_FONT) != font) {
            SelectObject(dc_, font);
        }
        SetBkMode(dc_, GetBkMode(target));
        draw(dc_);
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        GdiAlphaBlend(target, box.left, box.top, width, height, dc_, box.left, box.top, width,
                      height, blend);
    }

private:
    int width_;
    HDC dc_;
    HBITMAP bitmap_;
    uint32_t* bits_;
    HGDIOBJ original_;
    HGDIOBJ originalFont_;
    HRGN clip_;
};

// What the floor's drawing callback draws with: the caller's own call and DC state, and
// the box the buffer covers, which the rectangle handed to the callback stands for.
struct ExtTextOutCall {
    int x, y;
    const wchar_t* text;
    int length;
    const int* dx;
    HGDIOBJ font;
    UINT align;
    int characterExtra;
    RECT box;
};

// The work the redirected ExtTextOutW's callback must do, and no more: the drawing DC is
// promised nothing but its font and colour, so it takes the caller's font (where it lacks
// one of its LOGFONT), alignment and spacing, the caller's ExtTextOutW is drawn there
// relative to the rectangle handed over (the fidelity layer hands one of its own surface,
// as uxtheme may), and what it changed on that DC goes back.
int CALLBACK FloorExtTextOutCallback(HDC target, LPWSTR, int, LPRECT rect, UINT, LPARAM lParam) {
    const auto& c = *reinterpret_cast<const ExtTextOutCall*>(lParam);
    const int shiftX = rect->left - c.box.left;
    const int shiftY = rect->top - c.box.top;
    LOGFONTW has{};
    LOGFONTW wanted{};
    const HGDIOBJ current = GetCurrentObject(target, OBJ_FONT);
    const bool same =
        current == c.font || (GetObjectW(current, sizeof has, &has) == sizeof has &&
                              GetObjectW(c.font, sizeof wanted, &wanted) == sizeof wanted &&
                              memcmp(&has, &wanted, sizeof has) == 0);
    const HGDIOBJ font = same ? nullptr : SelectObject(target, c.font);
    const UINT align = SetTextAlign(target, c.align);
    const int characterExtra = SetTextCharacterExtra(target, c.characterExtra);
    const int mode = SetBkMode(target, TRANSPARENT);
    const BOOL drawn =
        ExtTextOutW(target, c.x + shiftX, c.y + shiftY, 0, nullptr, c.text, UINT(c.length), c.dx);
    SetBkMode(target, mode);
    SetTextCharacterExtra(target, characterExtra);
    SetTextAlign(target, align);
    if (font) {
        SelectObject(target, font);
    }
    return drawn;
}

// The box the DrawTextW and DrawThemeTextEx routes buffer for single-line text in `rect`
// (wider than four times its height): where its measured extent can put ink.
RECT InkBoxOf(HDC dc, const wchar_t* text, const RECT& rect, UINT format) {
    RECT measured = rect;
    DrawTextW(dc, text, -1, &measured, MeasuringFormat(format));
    return SingleLineInkBox(rect, format, measured);
}

void BenchTextPaths() {
    // The detours of this build, installed in this process as the first creation does, over
    // the fidelity layer that completes Wine's DrawThemeTextEx.
    if (!FidelityInstall() || MH_Initialize() != MH_OK) {
        wprintf(L"text paths: cannot install the hooks\n");
        return;
    }
    WatchUnloads();
    InstallHooks();
    MH_EnableHook(MH_ALL_HOOKS);

    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 400, -40, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(20, 20, 20));
    FloorBuffer kept(400, 40);
    // Texts of one length, each of its own.
    constexpr int kTexts = kBlock * kBlocks + 1;
    std::vector<std::wstring> texts, cellTexts;
    for (int i = 0; i < kTexts; ++i) {
        wchar_t text[64];
        swprintf(text, 64, L"Quarterly report %04d.xlsx", i);
        texts.push_back(text);
        swprintf(text, 64, L"report %04d", i);
        cellTexts.push_back(text);
    }
    const int length = int(texts[0].size());
    int advances[64];
    int extents[64];
    int fit = 0;
    SIZE size{};
    GetTextExtentExPointW(dc, texts[0].c_str(), length, 1 << 20, &fit, extents, &size);
    for (int i = 0; i < length; ++i) {
        advances[i] = extents[i] - (i ? extents[i - 1] : 0);
    }
    RECT rect{4, 4, 380, 36};
    HTHEME theme = OpenThemeData(nullptr, L"ListView");
    FidelityNameTheme(theme, L"ItemsView");  // as the stand-in names it
    HTHEME menu = OpenThemeData(nullptr, L"Menu");
    DTTOPTS options{};
    options.dwSize = sizeof(options);
    options.dwFlags = DTT_TEXTCOLOR;
    options.crText = RGB(20, 20, 20);
    const UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;

    // The floors' composited drawings, with the callbacks that draw the caller's own call.
    DTTOPTS drawText{};
    drawText.dwSize = sizeof(drawText);
    drawText.dwFlags = DTT_TEXTCOLOR | DTT_CALLBACK | DTT_COMPOSITED;
    drawText.crText = RGB(20, 20, 20);
    drawText.pfnDrawTextCallback = [](HDC target, LPWSTR run, int count, LPRECT box, UINT flags,
                                      LPARAM) -> int {
        return DrawTextW(target, run, count, box, flags);
    };
    DTTOPTS themeText = options;
    themeText.dwFlags |= DTT_COMPOSITED;
    const HGDIOBJ font = GetCurrentObject(dc, OBJ_FONT);
    // The ExtTextOutW route's box for this font, from (4, 8): as the route measures it.
    auto extTextBox = [&](const std::wstring& text, const int* dx) {
        RECT box{};
        Frostvane::ExtTextOutCall call{dc, 4, 8, 0, nullptr, text.c_str(), UINT(length), dx};
        TakeFontOf(dc, &call);
        TextBox(dc, call, POINT{4, 8}, &box);
        return box;
    };
    auto extTextFloor = [&](int index, const int* dx) {
        const std::wstring& text = texts[index];
        const RECT box = extTextBox(text, dx);
        ExtTextOutCall call{4, 8, text.c_str(), length, dx, font, GetTextAlign(dc), 0, box};
        DTTOPTS ext = drawText;
        ext.pfnDrawTextCallback = FloorExtTextOutCallback;
        ext.lParam = reinterpret_cast<LPARAM>(&call);
        kept.Paint(dc, box, [&](HDC buffer) {
            RECT handed = box;
            DrawThemeTextEx(menu, buffer, 0, 0, text.c_str(), length, DT_SINGLELINE | DT_NOPREFIX,
                            &handed, &ext);
        });
    };

    const TextPath paths[] = {
        {L"`DrawTextW` (376 by 32)",
         [&](int i) { DrawTextW(dc, texts[i].c_str(), length, &rect, format); },
         [&](int i) {
             kept.Paint(dc, InkBoxOf(dc, texts[i].c_str(), rect, format), [&](HDC buffer) {
                 DrawThemeTextEx(menu, buffer, 0, 0, texts[i].c_str(), length, format, &rect,
                                 &drawText);
             });
         },
         L"<= 1.25"},
        {L"`ExtTextOutW`",
         [&](int i) { ExtTextOutW(dc, 4, 8, 0, nullptr, texts[i].c_str(), UINT(length), nullptr); },
         [&](int i) { extTextFloor(i, nullptr); }, L"<= 1.25"},
        {L"`ExtTextOutW` with lpDx",
         [&](int i) {
             ExtTextOutW(dc, 4, 8, 0, nullptr, texts[i].c_str(), UINT(length), advances);
         },
         [&](int i) { extTextFloor(i, advances); }, L"<= 1.25"},
        {L"`DrawThemeTextEx` (376 by 32)",
         [&](int i) {
             DrawThemeTextEx(theme, dc, 1, 1, texts[i].c_str(), length, format, &rect, &options);
         },
         [&](int i) {
             // The route measures with the theme's font, which under Wine is the DC's.
             kept.Paint(dc, InkBoxOf(dc, texts[i].c_str(), rect, format), [&](HDC buffer) {
                 DrawThemeTextEx(theme, buffer, 1, 1, texts[i].c_str(), length, format, &rect,
                                 &themeText);
             });
         },
         L"<= 1.25"},
    };
    // One cell of the stand-in's 200-item view (five groups of 40 rows, cells 51 by 20
    // pixels, too narrow for the ink box to pay), whose repaint redirects three such texts
    // per item: 600 in all.
    RECT cell{4, 4, 55, 24};
    const TextPath viewCell{L"`DrawTextW`, one view cell (51 by 20)",
                            [&](int i) { DrawTextW(dc, cellTexts[i].c_str(), -1, &cell, format); },
                            [&](int i) {
                                kept.Paint(dc, cell, [&](HDC buffer) {
                                    DrawThemeTextEx(menu, buffer, 0, 0, cellTexts[i].c_str(), -1,
                                                    format, &cell, &drawText);
                                });
                            },
                            L""};
    wprintf(
        L"\n| text path (one call; %d calls each) | unhooked | redirected, new text | "
        L"redirected, seen before | floor | new over floor | goal |\n|---|---|---|---|---|---"
        L"|---|\n",
        kBlock * kBlocks);
    for (const TextPath& path : paths) {
        BenchTextPath(path);
    }
    const PathFigures cells = BenchTextPath(viewCell);
    constexpr int kCellsPerRepaint = 600;
    wprintf(
        L"| the 600 cells of a first paint of the view, all new | %.1f ms | %.1f ms | %.1f ms "
        L"| %.1f ms | %.2f | <= 1.25 |\n",
        cells.unhooked * kCellsPerRepaint * 1e3, cells.fresh * kCellsPerRepaint * 1e3,
        cells.seen * kCellsPerRepaint * 1e3, cells.floor * kCellsPerRepaint * 1e3,
        cells.fresh / cells.floor);

    CloseThemeData(menu);
    FidelityNameTheme(theme, nullptr);
    CloseThemeData(theme);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// The first creation in a fresh stand-in, with 100 idle threads alive and with none.
void BenchStartup(int rounds) {
    const std::wstring common =
        L"--sequential --items 1 --paints 1 --open \"C:\\users\\Public\" --open "
        L"\"C:\\users\\Public\"";
    std::vector<double> alone, crowded, later;
    for (int round = 0; round < rounds; ++round) {
        const StandinResult a = RunStandin(L"bench-start0", common + L" --idle-threads 0");
        const StandinResult b = RunStandin(L"bench-start100", common + L" --idle-threads 100");
        alone.push_back(Number(a, L"opened", {L"window=0 "}, L"create-us"));
        crowded.push_back(Number(b, L"opened", {L"window=0 "}, L"create-us"));
        later.push_back(Number(a, L"opened", {L"window=1 "}, L"create-us"));
    }
    const double a = Median(alone);
    const double b = Median(crowded);
    wprintf(
        L"\n| creation (medians of %d processes each) | time | baseline | ratio |\n|---|---|---"
        L"|---|\n| first creation (hooks created and enabled), 100 other threads alive | "
        L"%.1f ms | no other thread: %.1f ms | %.2f |\n| a later creation (settings only) | "
        L"%.2f ms | | |\n",
        rounds, b / 1e3, a / 1e3, a > 0 ? b / a : 0, Median(later) / 1e3);
}

}  // namespace

// `--text-paths` runs only the text paths, which need neither the stand-in nor the prefix.
int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"--text-paths") {
        BenchTextPaths();
        return 0;
    }
    const InstalledDll dll = InstallDllCopy(WorkDirectory() + L"\\bench-dll");
    if (Regsvr32(dll.path, false) != 0) {
        wprintf(L"cannot register %ls\n", dll.path.c_str());
        return 1;
    }
    {
        const BuildNumberOverride build(22621);
        wprintf(L"Frostvane end-to-end benchmarks (build number 22621 in the prefix)\n");
        BenchStandin(5);
        BenchStartup(7);
    }
    Regsvr32(dll.path, true);
    BenchTextPaths();
    return 0;
}
