// Every operation that freezes the other threads ends, whatever the shape of the process's
// thread list: threads that have ended (their handles open or closed) first, last, between live
// ones or alone, the calling thread anywhere among them, and threads ending during the walk.
// Each case runs in a process of its own (engine_freeze_shapes) that this test waits for with a
// bound, so a freeze that never returns fails the case instead of hanging the suite.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct ShapeCase {
    const char* name;
    const char* shape;  // see freeze_shapes.cpp
    const char* operation;
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
    *out << c.operation << " with threads " << c.shape;
}

// Letters: L live, E ended with its handle open, C ended with its handle closed, S the calling
// thread, R / K threads starting and joining short-lived workers (K keeping their handles).
constexpr ShapeCase ShapeCases[] = {
    {"EndedLast", "LEE", "enable"},
    {"SixEndedAlone", "EEEEEE", "enable"},
    {"EndedFirst", "EELL", "enable"},
    {"EndedBetween", "LEEL", "enable"},
    {"EndedAndLiveAlternating", "ELELE", "enable"},
    {"OneEndedLast", "LE", "enable"},
    {"ClosedLast", "LCC", "enable"},
    {"ClosedAndOpenMixed", "ECECL", "enable"},
    {"SixClosedAlone", "CCCCCC", "enable"},
    {"CallerFirstEndedLast", "SEE", "enable"},
    {"CallerBetweenEnded", "EESEE", "enable"},
    {"CallerLastAfterEnded", "LEES", "enable"},
    {"EndedLastDisable", "LEE", "disable"},
    {"EndedLastApplyQueued", "LEE", "apply"},
    {"EndedLastRemoveEnabled", "LEE", "remove"},
    {"EndedLastUninitialize", "LEE", "uninitialize"},
    {"WorkersEndingDuringTheWalk", "RR", "flips"},
    {"WorkersEndingWithHandlesKept", "KK", "flips"},
    {"WorkersEndingAroundTheCaller", "KSK", "flips"},
};

// Far above what any case takes (well under a second each) even on a loaded machine.
constexpr DWORD BoundMs = 30000;

std::wstring ChildPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring child(path, length);
    return child.substr(0, child.find_last_of(L"\\/") + 1) + L"engine_freeze_shapes.exe";
}

class FreezeShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FreezeShapes, TheOperationEndsAndEveryThreadRunsOn) {
    const ShapeCase& c = GetParam();
    const std::wstring path = ChildPath();
    std::wstring command = L"\"" + path + L"\" " +
                           std::wstring(c.shape, c.shape + strlen(c.shape)) + L" " +
                           std::wstring(c.operation, c.operation + strlen(c.operation));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << "cannot start engine_freeze_shapes: error " << GetLastError();
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, BoundMs);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 3);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the " << c.operation << " did not return within "
                                     << BoundMs / 1000 << " s with threads " << c.shape;
    EXPECT_EQ(code, 0u) << "see its message above";
}

INSTANTIATE_TEST_SUITE_P(Shapes, FreezeShapes, ::testing::ValuesIn(ShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
