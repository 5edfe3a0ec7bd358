// The engine's costs, each with its ratio to a baseline measured in the same run, printed as a
// Markdown table.
//   scripts/wine-run build/wine build/bench/engine/engine_bench.exe
#include <windows.h>
#include <tlhelp32.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fifteen.h"
#include "hook_engine.h"

namespace {

using engine_bench::CreateFifteen;
using engine_bench::Fifteen;
using engine_bench::Now;
using engine_bench::RemoveFifteen;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- The table ----------------------------------------------------------------------------------

struct Row {
    std::string figure;
    double seconds;
    std::string baseline;
    double baselineSeconds;
    std::string goal;
};

std::vector<Row> Rows;

void AddRow(std::string figure, double seconds, std::string baseline, double baselineSeconds,
            std::string goal = "") {
    Rows.push_back(
        Row{std::move(figure), seconds, std::move(baseline), baselineSeconds, std::move(goal)});
}

std::string Time(double seconds) {
    char text[32];
    if (seconds < 1e-6) {
        std::snprintf(text, sizeof(text), "%.2f ns", seconds * 1e9);
    } else if (seconds < 1e-3) {
        std::snprintf(text, sizeof(text), "%.1f µs", seconds * 1e6);
    } else {
        std::snprintf(text, sizeof(text), "%.2f ms", seconds * 1e3);
    }
    return text;
}

void PrintTable() {
    std::printf("| figure | time | baseline | baseline time | ratio | goal |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : Rows) {
        const double ratio = row.seconds / row.baselineSeconds;
        std::printf("| %s | %s | %s | %s | %.*f | %s |\n", row.figure.c_str(),
                    Time(row.seconds).c_str(), row.baseline.c_str(),
                    Time(row.baselineSeconds).c_str(), ratio < 0.1 ? 4 : 2, ratio,
                    row.goal.c_str());
    }
}

// --- A call through the hook --------------------------------------------------------------------

using IntFn = int(int);
IntFn* Trampoline = nullptr;
int PassThrough(int x) {
    return Trampoline(x);
}

// push rbx; sub rsp,0x20; mov ebx,ecx; lea eax,[rbx+rbx*2]; add eax,1; add rsp,0x20; pop rbx; ret
// A small function with an ordinary prologue, the kind of entry the engine patches.
const uint8_t SmallFunction[] = {0x53, 0x48, 0x83, 0xEC, 0x20, 0x89, 0xCB, 0x8D, 0x04, 0x5B,
                                 0x83, 0xC0, 0x01, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3};

double SecondsPerCall(IntFn* volatile* function, int calls) {
    std::vector<double> runs;
    for (int run = 0; run < 7; ++run) {
        int sum = 0;
        const double start = Now();
        for (int i = 0; i < calls; ++i) {
            sum += (*function)(i);
        }
        runs.push_back((Now() - start) / calls);
        if (sum == 42) {
            std::printf(" ");  // keeps the calls
        }
    }
    return Median(runs);
}

void BenchCall() {
    auto* code = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    std::memset(code, 0xCC, 4096);
    std::memcpy(code, SmallFunction, sizeof(SmallFunction));
    DWORD old;
    VirtualProtect(code, 4096, PAGE_EXECUTE_READ, &old);
    IntFn* volatile target = reinterpret_cast<IntFn*>(code);

    // The direct runs come first, all of them: runs alternating with hooked ones at this call
    // site were measured slower on both sides (the direct call 1.56 ns before any hooked run,
    // 2.49 ns after one, the hooked 3.11 then 4.04 ns), which says more of the processor's
    // predictors than of the engine.
    const int calls = 20000000;
    const double direct = SecondsPerCall(&target, calls);
    MH_CreateHook(code, reinterpret_cast<void*>(&PassThrough),
                  reinterpret_cast<void**>(&Trampoline));
    MH_EnableHook(code);
    const double hooked = SecondsPerCall(&target, calls);
    MH_RemoveHook(code);
    VirtualFree(code, 0, MEM_RELEASE);
    AddRow("call through hook and trampoline", hooked, "direct call", direct, "≤ 2.5");
}

// --- Creating, removing, enabling and disabling the fifteen hooks -------------------------------

size_t ToolhelpWalk() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    size_t count = 0;
    const DWORD pid = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == pid;
    }
    CloseHandle(snapshot);
    return count;
}

// The system calls that creating the fifteen hooks cannot do without, made directly: code
// memory near the targets, a look at each target's memory and an instruction-cache flush of
// each hook's code. `sealed` makes the memory read-write and then one page of it read-execute
// (what keeping every page from being writable and executable at once needs at the least);
// otherwise it is one VirtualAlloc of read-write-execute memory (what an engine that allows such
// pages needs).
double CreationFloor(bool sealed) {
    const double start = Now();
    DWORD protection = sealed ? PAGE_READWRITE : PAGE_EXECUTE_READWRITE;
    auto* code =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, protection));
    code[0] = 0xC3;
    if (sealed) {
        VirtualProtect(code, 0x1000, PAGE_EXECUTE_READ, &protection);
    }
    for (void* target : Fifteen) {
        MEMORY_BASIC_INFORMATION info;
        VirtualQuery(target, &info, sizeof(info));
        FlushInstructionCache(GetCurrentProcess(), code, 64);
    }
    const double seconds = Now() - start;
    VirtualFree(code, 0, MEM_RELEASE);
    return seconds;
}

// The fifteen creations right after a fresh MH_Initialize: initialise, create the fifteen,
// remove them, uninitialise; the creations alone are timed. Runs first, so that its first
// repetition is the process's first creation too.
bool BenchColdCreate(double* coldCreate) {
    const int repetitions = 15;
    std::vector<double> cold, floorSealed, floorAlloc;
    double first = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        if (MH_Initialize() != MH_OK) {
            return false;
        }
        const double start = Now();
        const bool created = CreateFifteen();
        cold.push_back(Now() - start);
        if (!created || !RemoveFifteen() || MH_Uninitialize() != MH_OK) {
            return false;
        }
        if (repetition == 0) {
            first = cold.back();
        }
        floorSealed.push_back(CreationFloor(true));
        floorAlloc.push_back(CreationFloor(false));
    }
    const double c = Median(cold);
    *coldCreate = c;
    AddRow("`MH_CreateHook` of the fifteen after a fresh `MH_Initialize` (cold)", c,
           "floor: one read-write `VirtualAlloc`, one page sealed read-execute, 15 "
           "`VirtualQuery`, 15 `FlushInstructionCache`",
           Median(floorSealed));
    AddRow("the same, cold", c,
           "floor: one read-write-execute `VirtualAlloc`, 15 `VirtualQuery`, 15 "
           "`FlushInstructionCache`",
           Median(floorAlloc));
    AddRow("the same, the process's first", first, "the cold median", c);
    return true;
}

// Creating and removing in one session, with no other thread in the process: the figures are
// the fifteen calls together, against one toolhelp walk; medians of rounds that each measure
// all of them. Hooks created and removed without being enabled, then created, enabled and
// removed (which takes the jumps away under a freeze).
bool BenchCreateRemove(double* warmCreate) {
    const int rounds = 21;
    std::vector<double> walk, create, remove, removeEnabled;
    for (int round = 0; round < rounds; ++round) {
        double start = Now();
        ToolhelpWalk();
        walk.push_back(Now() - start);
        start = Now();
        if (!CreateFifteen()) {
            return false;
        }
        create.push_back(Now() - start);
        start = Now();
        if (!RemoveFifteen()) {
            return false;
        }
        remove.push_back(Now() - start);
        if (!CreateFifteen() || MH_EnableHook(MH_ALL_HOOKS) != MH_OK) {
            return false;
        }
        start = Now();
        if (!RemoveFifteen()) {
            return false;
        }
        removeEnabled.push_back(Now() - start);
    }
    const double w = Median(walk);
    *warmCreate = Median(create);
    AddRow("`MH_CreateHook` of the fifteen, warm (their code memory already made)", *warmCreate,
           "toolhelp walk, no other thread", w, "≤ 0.015");
    AddRow("`MH_RemoveHook` of the fifteen", Median(remove), "toolhelp walk, no other thread", w,
           "≤ 0.005");
    AddRow("`MH_RemoveHook` of the fifteen, enabled", Median(removeEnabled),
           "toolhelp walk, no other thread", w);
    return CreateFifteen();
}

DWORD WINAPI Idle(void* event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
}

bool BenchToggle(size_t threadCount) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (size_t i = 0; i < threadCount; ++i) {
        threads.push_back(CreateThread(nullptr, 64 * 1024, Idle, release,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    }
    Sleep(200);  // every thread is waiting by now

    const int rounds = threadCount >= 500 ? 9 : 21;
    std::vector<double> walk, enable, disable, applied;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        double start = Now();
        ToolhelpWalk();
        walk.push_back(Now() - start);
        start = Now();
        ok = MH_EnableHook(MH_ALL_HOOKS) == MH_OK;
        enable.push_back(Now() - start);
        start = Now();
        ok = MH_DisableHook(MH_ALL_HOOKS) == MH_OK && ok;
        disable.push_back(Now() - start);
        // The fifteen enabled by queue: one freeze for all of them, as with MH_ALL_HOOKS.
        for (void* target : Fifteen) {
            ok = MH_QueueEnableHook(target) == MH_OK && ok;
        }
        start = Now();
        ok = MH_ApplyQueued() == MH_OK && ok;
        applied.push_back(Now() - start);
        ok = MH_DisableHook(MH_ALL_HOOKS) == MH_OK && ok;
    }
    if (ok) {
        const std::string threadsText = std::to_string(threadCount) + " threads";
        const std::string walkText = "toolhelp walk, " + threadsText;
        const double w = Median(walk);
        const std::string goal = threadCount >= 500 ? "≤ 2.5" : threadCount >= 100 ? "≤ 2.0" : "";
        AddRow("enable all, " + threadsText, Median(enable), walkText, w, goal);
        AddRow("disable all, " + threadsText, Median(disable), walkText, w);
        AddRow("`MH_ApplyQueued` of fifteen queued enablings, " + threadsText, Median(applied),
               walkText, w);
        // Each thread's first suspension, for reference.
        AddRow("first enable after the threads appeared, " + threadsText, enable[0], walkText, w);
    }

    SetEvent(release);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(release);
    return ok;
}

// --- Explorer's cold start, one process each ----------------------------------------------------

// Runs `program` (engine_bench_fresh or its build of the engine as it was) and reads the three
// times it prints; false when it cannot be run.
bool RunFresh(const std::wstring& program, double* initialize, double* both, double* warm) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) {
        return false;
    }
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + program + L"\"";
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(write);
    std::string output;
    if (started) {
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got) {
            output.append(buffer, got);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read);
    double create = 0;
    if (!started || std::sscanf(output.c_str(), "%lf %lf %lf", initialize, &create, warm) != 3) {
        return false;
    }
    *both = *initialize + create;
    return true;
}

std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring beside(path, length);
    return beside.substr(0, beside.find_last_of(L"\\/") + 1) + name;
}

std::string Spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return "(" + Time(*low) + " to " + Time(*high) + ")";
}

// The three times of each run of one fresh program.
struct FreshRuns {
    std::vector<double> initialize, both, warm;
    bool Run(const std::wstring& program) {
        double i = 0, b = 0, w = 0;
        if (!RunFresh(program, &i, &b, &w)) {
            return false;
        }
        initialize.push_back(i);
        both.push_back(b);
        warm.push_back(w);
        return true;
    }
};

// MH_Initialize and the first creation of the fifteen in fresh processes, alternating with the
// engine as it was (engine_bench_fresh_baseline, built when ENGINE_BENCH_BASELINE names its
// engine/ folder) so that both meet the machine in the same state.
bool BenchFreshProcess(double coldMedian) {
    const std::wstring now = BesideThisProgram(L"engine_bench_fresh.exe");
    const std::wstring before = BesideThisProgram(L"engine_bench_fresh_baseline.exe");
    const bool compared = GetFileAttributesW(before.c_str()) != INVALID_FILE_ATTRIBUTES;
    const int rounds = 21;
    FreshRuns runs, runsBefore;
    for (int round = 0; round < rounds; ++round) {
        if (!runs.Run(now) || (compared && !runsBefore.Run(before))) {
            return false;
        }
    }
    if (compared) {
        AddRow("fresh process: `MH_Initialize` " + Spread(runs.initialize), Median(runs.initialize),
               "the engine as it was " + Spread(runsBefore.initialize),
               Median(runsBefore.initialize));
        AddRow(
            "fresh process: `MH_Initialize` + first creation of the fifteen " + Spread(runs.both),
            Median(runs.both), "the engine as it was " + Spread(runsBefore.both),
            Median(runsBefore.both));
        // The warm creation's goal is 1.25 times MinHook's, measured as 1.31 times at a7919fe
        // (whose engine is the one to give as the baseline): 1.25 / 1.31 of it.
        AddRow("warm creation of the fifteen, each process's median " + Spread(runs.warm),
               Median(runs.warm), "the engine as it was " + Spread(runsBefore.warm),
               Median(runsBefore.warm), "≤ 0.95 against a7919fe");
    } else {
        AddRow("fresh process: `MH_Initialize` " + Spread(runs.initialize), Median(runs.initialize),
               "the cold creation median, this process", coldMedian);
        AddRow(
            "fresh process: `MH_Initialize` + first creation of the fifteen " + Spread(runs.both),
            Median(runs.both), "the cold creation median, this process", coldMedian);
    }
    return true;
}

}  // namespace

int main() {
    double cold = 0;
    if (!BenchColdCreate(&cold)) {
        std::printf("could not create the fifteen hooks after a fresh start\n");
        return 1;
    }
    if (MH_Initialize() != MH_OK) {
        return 1;
    }
    BenchCall();
    double warm = 0;
    if (!BenchCreateRemove(&warm)) {
        std::printf("could not create the fifteen hooks\n");
        return 1;
    }
    AddRow("cold creation against warm", cold, "warm creation", warm);
    if (!BenchFreshProcess(cold)) {
        std::printf("could not run engine_bench_fresh\n");
        return 1;
    }
    for (size_t threads : {10, 100, 500}) {
        if (!BenchToggle(threads)) {
            std::printf("could not enable and disable the fifteen hooks\n");
            return 1;
        }
    }
    MH_Uninitialize();
    PrintTable();
    return 0;
}
