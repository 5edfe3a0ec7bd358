// Prints each figure with its ratio to a baseline measured in the same run.
//   scripts/wine-run build/wine build/bench/engine/engine_bench.exe
#include <windows.h>
#include <tlhelp32.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hook_engine.h"

namespace {

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / frequency;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- A call through the hook ------------------------------------------------------------------

using IntFn = int(int);
IntFn* g_trampoline = nullptr;
int PassThrough(int x) {
    return g_trampoline(x);
}

// push rbx; sub rsp,0x20; mov ebx,ecx; lea eax,[rbx+rbx*2]; add eax,1; add rsp,0x20; pop rbx; ret
// A small function with an ordinary prologue, the kind of entry the engine patches.
const uint8_t kSmallFunction[] = {0x53, 0x48, 0x83, 0xEC, 0x20, 0x89, 0xCB, 0x8D, 0x04, 0x5B,
                                  0x83, 0xC0, 0x01, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3};

double NanosecondsPerCall(IntFn* volatile* function, int calls) {
    std::vector<double> runs;
    for (int run = 0; run < 7; ++run) {
        int sum = 0;
        const double start = Now();
        for (int i = 0; i < calls; ++i)
            sum += (*function)(i);
        runs.push_back((Now() - start) * 1e9 / calls);
        if (sum == 42)
            std::printf(" ");  // keeps the calls
    }
    return Median(runs);
}

void BenchCall() {
    auto* code = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    std::memset(code, 0xCC, 4096);
    std::memcpy(code, kSmallFunction, sizeof(kSmallFunction));
    DWORD old;
    VirtualProtect(code, 4096, PAGE_EXECUTE_READ, &old);
    IntFn* volatile target = reinterpret_cast<IntFn*>(code);

    const int calls = 20000000;
    const double direct = NanosecondsPerCall(&target, calls);
    MH_CreateHook(code, reinterpret_cast<void*>(&PassThrough),
                  reinterpret_cast<void**>(&g_trampoline));
    MH_EnableHook(code);
    const double hooked = NanosecondsPerCall(&target, calls);
    MH_RemoveHook(code);
    VirtualFree(code, 0, MEM_RELEASE);
    std::printf(
        "call through hook and trampoline: %.2f ns, direct call %.2f ns, ratio %.2f (goal <= "
        "2.5)\n",
        hooked, direct, hooked / direct);
}

// --- Creating, removing, enabling and disabling the fifteen hooks -------------------------------

void* g_fifteen[15] = {};

template <int Index, typename Fn>
struct Pass;
template <int Index, typename R, typename... Args>
struct Pass<Index, R(Args...)> {
    static inline void* trampoline = nullptr;
    static R WINAPI Detour(Args... args) noexcept {
        return reinterpret_cast<R(WINAPI*)(Args...)>(trampoline)(args...);
    }
};

template <int Index, typename Fn>
bool Create(Fn* target) {
    g_fifteen[Index] = reinterpret_cast<void*>(target);
    return MH_CreateHook(reinterpret_cast<void*>(target),
                         reinterpret_cast<void*>(&Pass<Index, Fn>::Detour),
                         &Pass<Index, Fn>::trampoline) == MH_OK;
}

bool CreateFifteen() {
    auto* drawThemeBackgroundEx =
        reinterpret_cast<decltype(DrawThemeBackgroundEx)*>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"uxtheme.dll"), "DrawThemeBackgroundEx")));
    return Create<0>(&CreateWindowExW) && Create<1>(&DestroyWindow) && Create<2>(&BeginPaint) &&
           Create<3>(&EndPaint) && Create<4>(&FillRect) && Create<5>(&DrawTextW) &&
           Create<6>(&DrawTextExW) && Create<7>(&ExtTextOutW) && Create<8>(&CreateCompatibleDC) &&
           Create<9>(&GetThemeColor) && Create<10>(&DrawThemeText) &&
           Create<11>(&DrawThemeTextEx) && Create<12>(&DrawThemeBackground) &&
           Create<13>(drawThemeBackgroundEx) && Create<14>(&PatBlt);
}

bool RemoveFifteen() {
    bool ok = true;
    for (void* target : g_fifteen)
        ok = MH_RemoveHook(target) == MH_OK && ok;
    return ok;
}

size_t ToolhelpWalk() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    size_t count = 0;
    const DWORD pid = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == pid;
    CloseHandle(snapshot);
    return count;
}

// Creating and removing, with no other thread in the process: the figures are the fifteen
// calls together, against one toolhelp walk; medians of rounds that each measure all of them.
// Hooks created and removed without being enabled, then created, enabled and removed (which
// takes the jumps away under a freeze).
bool BenchCreateRemove() {
    const int rounds = 21;
    std::vector<double> walk, create, remove, removeEnabled;
    for (int round = 0; round < rounds; ++round) {
        double start = Now();
        ToolhelpWalk();
        walk.push_back(Now() - start);
        start = Now();
        if (!CreateFifteen())
            return false;
        create.push_back(Now() - start);
        start = Now();
        if (!RemoveFifteen())
            return false;
        remove.push_back(Now() - start);
        // Removing enabled hooks, which must take the jumps away first.
        if (!CreateFifteen() || MH_EnableHook(MH_ALL_HOOKS) != MH_OK)
            return false;
        start = Now();
        if (!RemoveFifteen())
            return false;
        removeEnabled.push_back(Now() - start);
    }
    const double w = Median(walk) * 1e6;
    const double c = Median(create) * 1e6, r = Median(remove) * 1e6;
    const double e = Median(removeEnabled) * 1e6;
    std::printf("no other thread: toolhelp walk %8.0f us\n", w);
    std::printf("  MH_CreateHook of the fifteen %8.1f us, ratio %.4f (goal <= 0.015)\n", c, c / w);
    std::printf("  MH_RemoveHook of the fifteen %8.1f us, ratio %.4f (goal <= 0.005)\n", r, r / w);
    std::printf("  MH_RemoveHook of the fifteen, enabled %8.1f us, ratio %.4f\n", e, e / w);
    return CreateFifteen();
}

DWORD WINAPI Idle(void* event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
}

void BenchToggle(size_t threadCount) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (size_t i = 0; i < threadCount; ++i)
        threads.push_back(CreateThread(nullptr, 64 * 1024, Idle, release,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    Sleep(200);  // every thread is waiting by now

    const int rounds = threadCount >= 500 ? 9 : 21;
    std::vector<double> walk, enable, disable;
    size_t seen = 0;
    for (int round = 0; round < rounds; ++round) {
        double start = Now();
        seen = ToolhelpWalk();
        walk.push_back(Now() - start);
        start = Now();
        const MH_STATUS enabled = MH_EnableHook(MH_ALL_HOOKS);
        enable.push_back(Now() - start);
        start = Now();
        const MH_STATUS disabled = MH_DisableHook(MH_ALL_HOOKS);
        disable.push_back(Now() - start);
        if (enabled != MH_OK || disabled != MH_OK) {
            std::printf("failed: %s / %s\n", MH_StatusToString(enabled),
                        MH_StatusToString(disabled));
            break;
        }
    }
    const double w = Median(walk) * 1e6, e = Median(enable) * 1e6, d = Median(disable) * 1e6;
    const double goal = threadCount >= 500 ? 2.5 : threadCount >= 100 ? 2.0 : 0;
    char goalText[32] = "";
    if (goal > 0)
        std::snprintf(goalText, sizeof(goalText), " (goal <= %.1f)", goal);
    std::printf(
        "%4zu idle threads (%zu in the process): toolhelp walk %8.0f us | "
        "MH_EnableHook(MH_ALL_HOOKS) %8.0f us, "
        "ratio %.2f%s | MH_DisableHook(MH_ALL_HOOKS) %8.0f us, ratio %.2f%s\n",
        threadCount, seen, w, e, e / w, goalText, d, d / w, goalText);
    // The first freeze after the threads appear, for reference: each thread's first suspension.
    std::printf(
        "      first MH_EnableHook(MH_ALL_HOOKS) with these threads: %8.0f us, ratio %.2f\n",
        enable[0] * 1e6, enable[0] * 1e6 / w);

    SetEvent(release);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(release);
}

}  // namespace

int main() {
    if (MH_Initialize() != MH_OK)
        return 1;
    BenchCall();
    if (!BenchCreateRemove()) {
        std::printf("could not create the fifteen hooks\n");
        return 1;
    }
    for (size_t threads : {10, 100, 500})
        BenchToggle(threads);
    MH_Uninitialize();
    return 0;
}
