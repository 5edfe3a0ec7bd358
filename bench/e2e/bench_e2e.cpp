// End-to-end benchmarks, each a ratio of two figures measured side by side in one run:
// - a full repaint of a folder view of 200 items in the stand-in explorer.exe, with
//   Frostvane.dll loaded through COM and without it (alternating processes);
// - each text path (DrawTextW, ExtTextOutW with and without advances, DrawThemeTextEx)
//   redirected by the detours against the unhooked function and against its floor, the same
//   composited drawing in a paint buffer of the benchmark's own (alternating blocks, one
//   process), and split into its parts by probes;
// - the first creation of the object (hooks created and enabled) with 100 other threads
//   alive against none (alternating processes).
// Run it in a prefix of its own: scripts/wine-run build/wine build/bench/e2e/bench_e2e.exe
// (`--text-paths` for the text paths alone).
#include <windows.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hook/hook_table.h"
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

// Full repaints of a 200-item view, with and without the DLL, in alternating processes.
void BenchRepaint(int rounds) {
    const std::wstring common =
        L"--items 200 --size 1400x1000 --paints 2 --bench-repaints 40 --open \"C:\\users\\Public\"";
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) {
        const StandinResult plain = RunStandin(L"bench-plain", common + L" --no-bho");
        const StandinResult hooked = RunStandin(L"bench-hooked", common);
        without.push_back(Number(plain, L"bench", {}, L"per-repaint-us"));
        with.push_back(Number(hooked, L"bench", {}, L"per-repaint-us"));
        if (Number(hooked, L"objects", {}, L"count") != 1) {
            wprintf(L"  (round %d: the DLL was not created)\n", round);
        }
    }
    const double a = Median(without);
    const double b = Median(with);
    wprintf(
        L"repaint, 200-item folder view   without DLL %9.1f us   with DLL %9.1f us   "
        L"ratio %6.2f   (median of %d processes each)\n",
        a, b, a > 0 ? b / a : 0, rounds);
}

// Time spent inside the functions a redirected text call is made of, gathered by probes
// hooked over uxtheme's exports (and over the unhooked DrawThemeTextEx the detours call)
// while the breakdown of one path is measured.
struct Part {
    double seconds = 0;
    long calls = 0;
};
struct Parts {
    Part themeOpened, themeClosed, bufferBegun, bufferEnded, drawing;
};
Parts parts;
// The floors draw through this: the public function, or its probe while the probes are in.
decltype(&DrawThemeTextEx) floorDrawThemeTextEx = DrawThemeTextEx;

decltype(&OpenThemeData) originalOpenThemeData;
decltype(&CloseThemeData) originalCloseThemeData;
decltype(&BeginBufferedPaint) originalBeginBufferedPaint;
decltype(&EndBufferedPaint) originalEndBufferedPaint;
decltype(&DrawThemeTextEx) originalDrawThemeTextEx;

template <typename Call>
auto Timed(Part& part, Call call) {
    const double start = Seconds();
    auto result = call();
    part.seconds += Seconds() - start;
    ++part.calls;
    return result;
}

HTHEME WINAPI ProbeOpenThemeData(HWND window, LPCWSTR classes) {
    return Timed(parts.themeOpened, [&] { return originalOpenThemeData(window, classes); });
}
HRESULT WINAPI ProbeCloseThemeData(HTHEME theme) {
    return Timed(parts.themeClosed, [&] { return originalCloseThemeData(theme); });
}
HPAINTBUFFER WINAPI ProbeBeginBufferedPaint(HDC target, const RECT* rect, BP_BUFFERFORMAT format,
                                            BP_PAINTPARAMS* params, HDC* buffer) {
    return Timed(parts.bufferBegun,
                 [&] { return originalBeginBufferedPaint(target, rect, format, params, buffer); });
}
HRESULT WINAPI ProbeEndBufferedPaint(HPAINTBUFFER buffer, BOOL update) {
    return Timed(parts.bufferEnded, [&] { return originalEndBufferedPaint(buffer, update); });
}
// Only the composited drawings count as "the drawing"; any other call is the detours' own.
HRESULT WINAPI ProbeDrawThemeTextEx(HTHEME theme, HDC dc, int part, int state, LPCWSTR text,
                                    int count, DWORD flags, LPRECT rect, const DTTOPTS* options) {
    auto call = [&] {
        return originalDrawThemeTextEx(theme, dc, part, state, text, count, flags, rect, options);
    };
    if (options && (options->dwFlags & DTT_COMPOSITED)) {
        return Timed(parts.drawing, call);
    }
    return call();
}

// The probes, for the lifetime of the object.
class Probes {
public:
    Probes() {
        HMODULE uxtheme = GetModuleHandleW(L"uxtheme.dll");
        Add(uxtheme, "OpenThemeData", ProbeOpenThemeData, &originalOpenThemeData);
        Add(uxtheme, "CloseThemeData", ProbeCloseThemeData, &originalCloseThemeData);
        Add(uxtheme, "BeginBufferedPaint", ProbeBeginBufferedPaint, &originalBeginBufferedPaint);
        Add(uxtheme, "EndBufferedPaint", ProbeEndBufferedPaint, &originalEndBufferedPaint);
        // The detours reach the unhooked DrawThemeTextEx through their row's trampoline.
        HookEntry& row = HookTable[HookDrawThemeTextEx];
        drawingRow_ = row.trampoline;
        originalDrawThemeTextEx = reinterpret_cast<decltype(&DrawThemeTextEx)>(
            row.trampoline ? row.trampoline : row.target);
        row.trampoline = reinterpret_cast<void*>(ProbeDrawThemeTextEx);
        floorDrawThemeTextEx = ProbeDrawThemeTextEx;
        parts = Parts{};
    }
    // MH_ALL_HOOKS disables the probes too: the floor's measure puts them back.
    void Enable() {
        for (void* target : targets_) {
            MH_EnableHook(target);
        }
    }
    ~Probes() {
        floorDrawThemeTextEx = DrawThemeTextEx;
        HookTable[HookDrawThemeTextEx].trampoline = drawingRow_;
        for (void* target : targets_) {
            MH_DisableHook(target);
            MH_RemoveHook(target);
        }
    }
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

private:
    template <typename Fn>
    void Add(HMODULE module, const char* name, Fn* probe, Fn** original) {
        void* target = reinterpret_cast<void*>(GetProcAddress(module, name));
        void* trampoline = nullptr;
        if (target && MH_CreateHook(target, reinterpret_cast<void*>(probe), &trampoline) == MH_OK &&
            MH_EnableHook(target) == MH_OK) {
            *original = reinterpret_cast<Fn*>(trampoline);
            targets_.push_back(target);
        } else {
            *original = reinterpret_cast<Fn*>(target);
            wprintf(L"  (no probe on %hs)\n", name);
        }
    }
    std::vector<void*> targets_;
    void* drawingRow_ = nullptr;
};

// One text path: the call as a program makes it, and its floor: the same composited drawing
// of the same text into a paint buffer the benchmark begins and ends itself, with its theme
// opened once and every hook disabled.
struct TextPath {
    const wchar_t* name;
    std::function<void()> call;
    std::function<void()> floor;
};

// Runs `draw` kBlock times and gives the time of one call.
double PerCall(const std::function<void()>& draw, int calls) {
    const double start = Seconds();
    for (int i = 0; i < calls; ++i) {
        draw();
    }
    return (Seconds() - start) / calls;
}

// The call with every hook enabled (redirected), with every hook disabled (unhooked) and its
// floor (hooks disabled too), in alternating blocks. Disabling all of them, not calling one
// trampoline, keeps Wine's own layering out of the baseline: its DrawTextW draws through the
// exported ExtTextOutW, which is hooked too. Then the redirected call once more with the
// probes in place, which split it into its parts.
struct PathFigures {
    double unhooked, redirected, floor;  // seconds per call
};

PathFigures BenchTextPath(const TextPath& path) {
    constexpr int kBlock = 200;
    constexpr int kBlocks = 10;
    for (int i = 0; i < 20; ++i) {  // warm all three
        path.call();
        path.floor();
    }
    double unhooked = 0, redirected = 0, floor = 0;
    for (int block = 0; block < kBlocks; ++block) {
        MH_DisableHook(MH_ALL_HOOKS);
        unhooked += PerCall(path.call, kBlock) / kBlocks;
        floor += PerCall(path.floor, kBlock) / kBlocks;
        MH_EnableHook(MH_ALL_HOOKS);
        redirected += PerCall(path.call, kBlock) / kBlocks;
    }

    constexpr int kProbed = 500;
    Parts redirectedParts, floorParts;
    double probedRedirected = 0, probedFloor = 0;
    {
        Probes probes;
        probedRedirected = PerCall(path.call, kProbed);
        redirectedParts = parts;
        MH_DisableHook(MH_ALL_HOOKS);
        probes.Enable();
        parts = Parts{};
        probedFloor = PerCall(path.floor, kProbed);
        floorParts = parts;
        MH_EnableHook(MH_ALL_HOOKS);
    }
    auto us = [](const Part& part) { return part.seconds * 1e6 / kProbed; };
    auto per = [](const Part& part) { return double(part.calls) / kProbed; };
    auto breakdown = [&](const Parts& p, double total) {
        const double theme = us(p.themeOpened) + us(p.themeClosed);
        const double buffer = us(p.bufferBegun) + us(p.bufferEnded);
        const double drawing = us(p.drawing);
        wprintf(
            L"theme %.1f (%.2g opened) + buffer %.1f (%.2g begun) + drawing %.1f (%.2g) + "
            L"other %.1f",
            theme, per(p.themeOpened), buffer, per(p.bufferBegun), drawing, per(p.drawing),
            total * 1e6 - theme - buffer - drawing);
    };
    wprintf(L"%-28ls unhooked %8.2f us   redirected %8.2f us   floor %8.2f us   over floor %.2f\n",
            path.name, unhooked * 1e6, redirected * 1e6, floor * 1e6, redirected / floor);
    wprintf(L"    redirected, probed %8.2f us = ", probedRedirected * 1e6);
    breakdown(redirectedParts, probedRedirected);
    wprintf(L"\n    floor, probed      %8.2f us = ", probedFloor * 1e6);
    breakdown(floorParts, probedFloor);
    wprintf(L"\n");
    return {unhooked, redirected, floor};
}

// The floor's paint buffer: begun over `box` with the parameters the detours give theirs.
template <typename Draw>
void InFloorBuffer(HDC dc, const RECT& box, Draw draw) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    BP_PAINTPARAMS parameters{sizeof parameters, BPPF_ERASE, nullptr, &blend};
    HDC buffer = nullptr;
    HPAINTBUFFER paintBuffer = BeginBufferedPaint(dc, &box, BPBF_TOPDOWNDIB, &parameters, &buffer);
    if (paintBuffer && buffer) {
        SelectObject(buffer, GetCurrentObject(dc, OBJ_FONT));
        SetBkMode(buffer, GetBkMode(dc));
        draw(buffer);
        EndBufferedPaint(paintBuffer, TRUE);
    }
}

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
// promised nothing but its font and colour, so it takes the caller's font, alignment and
// spacing, and the caller's ExtTextOutW is drawn there relative to the rectangle handed over
// (the fidelity layer hands one of its own surface, as uxtheme may).
int CALLBACK FloorExtTextOutCallback(HDC target, LPWSTR, int, LPRECT rect, UINT, LPARAM lParam) {
    const auto& c = *reinterpret_cast<const ExtTextOutCall*>(lParam);
    const int shiftX = rect->left - c.box.left;
    const int shiftY = rect->top - c.box.top;
    if (GetCurrentObject(target, OBJ_FONT) != c.font) {
        SelectObject(target, c.font);
    }
    SetTextAlign(target, c.align);
    SetTextCharacterExtra(target, c.characterExtra);
    SetBkMode(target, TRANSPARENT);
    return ExtTextOutW(target, c.x + shiftX, c.y + shiftY, 0, nullptr, c.text, UINT(c.length),
                       c.dx);
}

void BenchTextPaths() {
    // The detours of this build, installed in this process as the first creation does, over
    // the fidelity layer that completes Wine's DrawThemeTextEx.
    if (!FidelityInstall() || MH_Initialize() != MH_OK) {
        wprintf(L"text paths: cannot install the hooks\n");
        return;
    }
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
    const wchar_t text[] = L"Quarterly report 2026.xlsx";
    const int length = int(wcslen(text));
    int advances[64];
    int extents[64];
    int fit = 0;
    SIZE size{};
    GetTextExtentExPointW(dc, text, length, 1 << 20, &fit, extents, &size);
    for (int i = 0; i < length; ++i) {
        advances[i] = extents[i] - (i ? extents[i - 1] : 0);
    }
    RECT rect{4, 4, 380, 36};
    const RECT textBox{4, 8, 4 + size.cx, 8 + size.cy};
    HTHEME theme = OpenThemeData(nullptr, L"ListView");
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
    const HGDIOBJ font = GetCurrentObject(dc, OBJ_FONT);
    ExtTextOutCall withDx{4, 8, text, length, advances, font, GetTextAlign(dc), 0, textBox};
    ExtTextOutCall withoutDx{4, 8, text, length, nullptr, font, GetTextAlign(dc), 0, textBox};
    DTTOPTS extTextOut = drawText;
    extTextOut.pfnDrawTextCallback = FloorExtTextOutCallback;
    DTTOPTS extWithDx = extTextOut;
    extWithDx.lParam = reinterpret_cast<LPARAM>(&withDx);
    DTTOPTS extWithoutDx = extTextOut;
    extWithoutDx.lParam = reinterpret_cast<LPARAM>(&withoutDx);
    DTTOPTS themeText = options;
    themeText.dwFlags |= DTT_COMPOSITED;

    const TextPath paths[] = {
        {L"DrawTextW", [&] { DrawTextW(dc, text, length, &rect, format); },
         [&] {
             InFloorBuffer(dc, rect, [&](HDC buffer) {
                 floorDrawThemeTextEx(menu, buffer, 0, 0, text, length, format, &rect, &drawText);
             });
         }},
        {L"ExtTextOutW", [&] { ExtTextOutW(dc, 4, 8, 0, nullptr, text, UINT(length), nullptr); },
         [&] {
             InFloorBuffer(dc, textBox, [&](HDC buffer) {
                 RECT box = textBox;
                 floorDrawThemeTextEx(menu, buffer, 0, 0, text, length, DT_SINGLELINE | DT_NOPREFIX,
                                      &box, &extWithoutDx);
             });
         }},
        {L"ExtTextOutW with lpDx",
         [&] { ExtTextOutW(dc, 4, 8, 0, nullptr, text, UINT(length), advances); },
         [&] {
             InFloorBuffer(dc, textBox, [&](HDC buffer) {
                 RECT box = textBox;
                 floorDrawThemeTextEx(menu, buffer, 0, 0, text, length, DT_SINGLELINE | DT_NOPREFIX,
                                      &box, &extWithDx);
             });
         }},
        {L"DrawThemeTextEx",
         [&] { DrawThemeTextEx(theme, dc, 1, 1, text, length, format, &rect, &options); },
         [&] {
             InFloorBuffer(dc, rect, [&](HDC buffer) {
                 floorDrawThemeTextEx(theme, buffer, 1, 1, text, length, format, &rect, &themeText);
             });
         }},
    };
    // One cell of the stand-in's 200-item view (five groups of 40 rows, cells 51 by 20
    // pixels), whose repaint redirects three such texts per item: 600 in all.
    RECT cell{4, 4, 55, 24};
    const wchar_t cellText[] = L"report.txt";
    const TextPath viewCell{
        L"DrawTextW, one view cell", [&] { DrawTextW(dc, cellText, -1, &cell, format); },
        [&] {
            InFloorBuffer(dc, cell, [&](HDC buffer) {
                floorDrawThemeTextEx(menu, buffer, 0, 0, cellText, -1, format, &cell, &drawText);
            });
        }};
    wprintf(
        L"text paths (times in us; the floor's theme is opened once; parts are per call, "
        L"with how many calls each)\n");
    for (const TextPath& path : paths) {
        BenchTextPath(path);
    }
    const PathFigures cells = BenchTextPath(viewCell);
    constexpr int kCellsPerRepaint = 600;
    wprintf(
        L"  %d such cells, as one repaint of the 200-item view redirects: unhooked %.1f ms, "
        L"redirected %.1f ms, floor %.1f ms\n",
        kCellsPerRepaint, cells.unhooked * kCellsPerRepaint * 1e3,
        cells.redirected * kCellsPerRepaint * 1e3, cells.floor * kCellsPerRepaint * 1e3);

    CloseThemeData(menu);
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
        L"first creation (hooks created and enabled)   0 other threads %9.1f us   "
        L"100 other threads %9.1f us   ratio %6.2f   (median of %d processes each; a later "
        L"creation: %.1f us)\n",
        a, b, a > 0 ? b / a : 0, rounds, Median(later));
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
        BenchRepaint(5);
        BenchStartup(7);
    }
    Regsvr32(dll.path, true);
    BenchTextPaths();
    return 0;
}
