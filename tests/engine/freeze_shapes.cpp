// One engine operation made with the process's thread list in a given shape, in a process of
// its own so that a freeze that never ends cannot hang the suite (the test that starts it waits
// with a bound). Exit code 0 when the operation answered MH_OK, the hook then behaved as it
// should and every live thread ran on afterwards.
//
//   engine_freeze_shapes SHAPE OPERATION
//
// SHAPE: the threads made after the main thread, in the order of the process's thread list:
//   L  a live thread, waiting until the case is over
//   E  a thread that has ended, its handle kept open
//   C  a thread that has ended, its handle closed
//   S  the thread that calls the engine (without one the main thread calls it)
//   R  a thread that keeps starting, joining and closing workers that end at once
//   K  the same, keeping its ended workers' handles open, eight at a time
// OPERATION: enable, disable, apply (queued enable), remove (an enabled hook), uninitialize, or
// flips (100 enables and disables, for the R and K shapes).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "code_buffer.h"
#include "hook_engine.h"

namespace {

using IntFn = int(int);

IntFn* Trampoline = nullptr;
int Detour(int x) {
    return Trampoline(x) + 1000;
}

HANDLE CaseOver = nullptr;  // manual-reset: set when the live threads may end
volatile LONG Stop = 0;

DWORD WINAPI EndAtOnce(void*) {
    return 0;
}

DWORD WINAPI WaitForTheEnd(void*) {
    return WaitForSingleObject(CaseOver, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

// Starts, joins and closes short-lived workers until told to stop; `keep` handles of ended
// workers stay open at a time.
DWORD WINAPI Churn(void* parameter) {
    const size_t keep = reinterpret_cast<size_t>(parameter);
    HANDLE kept[8] = {};
    size_t count = 0;
    while (!InterlockedCompareExchange(&Stop, 0, 0)) {
        HANDLE worker = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
        if (!worker) {
            return 1;
        }
        WaitForSingleObject(worker, INFINITE);
        kept[count++] = worker;
        if (count > keep) {
            for (size_t i = 0; i < count; ++i) {
                CloseHandle(kept[i]);
            }
            count = 0;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        CloseHandle(kept[i]);
    }
    return 0;
}

struct Case {
    const char* operation;
    IntFn* target;
    bool failed = false;
};

bool Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "freeze shapes: %s\n", what);
    }
    return ok;
}

bool Answered(MH_STATUS status, const char* call) {
    if (status != MH_OK) {
        std::fprintf(stderr, "freeze shapes: %s answered %s\n", call, MH_StatusToString(status));
    }
    return status == MH_OK;
}

// The operations made once, each with what the target must answer afterwards.
struct Once {
    const char* name;
    const char* call;
    MH_STATUS (*make)(void* target);
    int answer;  // of the target for 2: 1007 through the detour, 7 unhooked
    const char* wrong;
};

constexpr Once Onces[] = {
    {"enable", "MH_EnableHook", [](void* t) { return MH_EnableHook(t); }, 1007,
     "the enabled hook does not run its detour"},
    {"apply", "MH_ApplyQueued", [](void*) { return MH_ApplyQueued(); }, 1007,
     "the applied hook does not run its detour"},
    {"disable", "MH_DisableHook", [](void* t) { return MH_DisableHook(t); }, 7,
     "the disabled hook still runs its detour"},
    {"remove", "MH_RemoveHook", [](void* t) { return MH_RemoveHook(t); }, 7,
     "the removed hook still runs its detour"},
    {"uninitialize", "MH_Uninitialize", [](void*) { return MH_Uninitialize(); }, 7,
     "a hook outlived MH_Uninitialize"},
};

// The operation itself, on whichever thread the shape puts it.
bool Operate(Case& c) {
    void* target = reinterpret_cast<void*>(c.target);
    for (const Once& once : Onces) {
        if (!std::strcmp(c.operation, once.name)) {
            return Answered(once.make(target), once.call) &&
                   Check(c.target(2) == once.answer, once.wrong);
        }
    }
    if (!std::strcmp(c.operation, "flips")) {
        for (int i = 0; i < 100; ++i) {
            if (!Answered(MH_EnableHook(target), "MH_EnableHook") ||
                !Answered(MH_DisableHook(target), "MH_DisableHook")) {
                return false;
            }
        }
        return Check(c.target(2) == 7, "the disabled hook still runs its detour");
    }
    return Check(false, "unknown operation");
}

DWORD WINAPI OperateThread(void* parameter) {
    auto* c = static_cast<Case*>(parameter);
    c->failed = !Operate(*c);
    return 0;
}

HANDLE Go = nullptr;  // manual-reset: set once the whole shape is made

DWORD WINAPI OperateOnceTheShapeIsMade(void* parameter) {
    WaitForSingleObject(Go, INFINITE);
    return OperateThread(parameter);
}

// What the operation needs before the shape is made: an enabled hook to disable or remove, a
// queued one to apply.
bool Prepare(const char* op, void* target) {
    if (!std::strcmp(op, "apply")) {
        return Answered(MH_QueueEnableHook(target), "MH_QueueEnableHook");
    }
    if (!std::strcmp(op, "enable") || !std::strcmp(op, "flips")) {
        return true;
    }
    return Answered(MH_EnableHook(target), "MH_EnableHook");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine_freeze_shapes SHAPE OPERATION\n");
        return 2;
    }
    const char* shape = argv[1];
    engine_test::CodeBuffer code;
    code.Put(0, {0x8D, 0x04, 0x49, 0x83, 0xC0, 0x01, 0xC3});  // lea eax,[rcx+rcx*2]; add eax,1
    if (!Check(code.Seal(), "the code page cannot be sealed") ||
        !Answered(MH_Initialize(), "MH_Initialize")) {
        return 1;
    }
    Case c{argv[2], code.Function<IntFn>()};
    void* target = reinterpret_cast<void*>(c.target);
    if (!Answered(MH_CreateHook(target, reinterpret_cast<void*>(&Detour),
                                reinterpret_cast<void**>(&Trampoline)),
                  "MH_CreateHook") ||
        !Prepare(c.operation, target)) {
        return 1;
    }

    CaseOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> live;   // threads that must end once the case is over
    std::vector<HANDLE> ended;  // kept open for the operation alone
    HANDLE caller = nullptr;
    for (const char* kind = shape; *kind; ++kind) {
        HANDLE thread = nullptr;
        switch (*kind) {
            case 'L':
                thread = CreateThread(nullptr, 0, WaitForTheEnd, nullptr, 0, nullptr);
                live.push_back(thread);
                break;
            case 'E':
            case 'C':
                thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
                if (thread) {
                    WaitForSingleObject(thread, INFINITE);
                    if (*kind == 'C') {
                        CloseHandle(thread);
                    } else {
                        ended.push_back(thread);
                    }
                }
                break;
            case 'S':
                // Made now, so that it stands at this place of the list.
                thread = CreateThread(nullptr, 0, OperateOnceTheShapeIsMade, &c, 0, nullptr);
                caller = thread;
                break;
            case 'R':
            case 'K':
                thread = CreateThread(nullptr, 0, Churn,
                                      reinterpret_cast<void*>(size_t{*kind == 'K' ? 8u : 0u}), 0,
                                      nullptr);
                live.push_back(thread);
                break;
            default:
                return Check(false, "unknown thread kind in the shape"), 2;
        }
        if (!Check(thread != nullptr, "a thread of the shape cannot be made")) {
            return 1;
        }
    }
    if (std::strchr(shape, 'R') || std::strchr(shape, 'K')) {
        Sleep(20);  // the churn under way
    }

    if (caller) {
        SetEvent(Go);
        WaitForSingleObject(caller, INFINITE);
        CloseHandle(caller);
    } else {
        OperateThread(&c);
    }
    InterlockedExchange(&Stop, 1);
    SetEvent(CaseOver);
    bool ok = !c.failed;
    for (HANDLE thread : live) {
        // A live thread left suspended never gets here.
        ok = Check(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0,
                   "a live thread was left suspended") &&
             ok;
        CloseHandle(thread);
    }
    for (HANDLE thread : ended) {
        CloseHandle(thread);
    }
    // The operation alone met the shape.
    if (std::strcmp(c.operation, "uninitialize") != 0) {
        ok = Answered(MH_Uninitialize(), "MH_Uninitialize") && ok;
    }
    return ok ? 0 : 1;
}
