// End-to-end benchmarks, each a ratio of two figures measured side by side in one run:
// - a full repaint of a folder view of 200 items in the stand-in explorer.exe, with
//   Frostvane.dll loaded through COM and without it (alternating processes);
// - each text path (DrawTextW, ExtTextOutW with advances, DrawThemeTextEx) redirected by the
//   detours against the unhooked function (alternating blocks, one process);
// - the first creation of the object (hooks created and enabled) with 100 other threads
//   alive against none (alternating processes).
// Run it in a prefix of its own: scripts/wine-run build/wine build/bench/e2e/bench_e2e.exe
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

// One text path: the public function with every hook enabled (redirected) against the same
// call with every hook disabled (unhooked), in alternating blocks. Disabling all of them, not
// calling one trampoline, keeps Wine's own layering out of the baseline: its DrawTextW draws
// through the exported ExtTextOutW, which is hooked too.
void BenchTextPath(const wchar_t* name, const std::function<void()>& draw) {
    constexpr int kBlock = 200;
    constexpr int kBlocks = 10;
    for (int i = 0; i < 20; ++i) {  // warm both
        draw();
    }
    double timeRedirected = 0;
    double timeUnhooked = 0;
    for (int block = 0; block < kBlocks; ++block) {
        MH_DisableHook(MH_ALL_HOOKS);
        double start = Seconds();
        for (int i = 0; i < kBlock; ++i) {
            draw();
        }
        timeUnhooked += Seconds() - start;
        MH_EnableHook(MH_ALL_HOOKS);
        start = Seconds();
        for (int i = 0; i < kBlock; ++i) {
            draw();
        }
        timeRedirected += Seconds() - start;
    }
    const double calls = double(kBlock) * kBlocks;
    const double a = timeUnhooked * 1e6 / calls;
    const double b = timeRedirected * 1e6 / calls;
    wprintf(L"%-32ls unhooked %9.2f us   redirected %9.2f us   ratio %7.2f   (%d calls each)\n",
            name, a, b, b / a, int(calls));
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
    HTHEME theme = OpenThemeData(nullptr, L"ListView");
    DTTOPTS options{};
    options.dwSize = sizeof(options);
    options.dwFlags = DTT_TEXTCOLOR;
    options.crText = RGB(20, 20, 20);
    const UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;

    BenchTextPath(L"DrawTextW", [&] { DrawTextW(dc, text, length, &rect, format); });
    BenchTextPath(L"ExtTextOutW with lpDx",
                  [&] { ExtTextOutW(dc, 4, 8, 0, nullptr, text, UINT(length), advances); });
    BenchTextPath(L"DrawThemeTextEx",
                  [&] { DrawThemeTextEx(theme, dc, 1, 1, text, length, format, &rect, &options); });

    // What one redirected drawing costs by itself under Wine: the composited DrawThemeTextEx
    // through the test-only layer, with the callback the detours give it.
    {
        DTTOPTS composited{};
        composited.dwSize = sizeof(composited);
        composited.dwFlags = DTT_TEXTCOLOR | DTT_CALLBACK | DTT_COMPOSITED;
        composited.crText = RGB(20, 20, 20);
        composited.pfnDrawTextCallback = [](HDC target, LPWSTR run, int count, LPRECT box,
                                            UINT flags, LPARAM) -> int {
            return DrawTextW(target, run, count, box, flags);
        };
        HTHEME menu = OpenThemeData(nullptr, L"Menu");
        MH_DisableHook(MH_ALL_HOOKS);
        constexpr int kCalls = 1000;
        const double start = Seconds();
        for (int i = 0; i < kCalls; ++i) {
            DrawThemeTextEx(menu, dc, 0, 0, text, length, format, &rect, &composited);
        }
        const double each = (Seconds() - start) * 1e6 / kCalls;
        MH_EnableHook(MH_ALL_HOOKS);
        CloseThemeData(menu);
        wprintf(
            L"  of which, under Wine: one composited DrawThemeTextEx through the fidelity "
            L"layer %.2f us\n",
            each);
    }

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

int wmain() {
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
