// Eight threads opening, painting, resizing and closing folder windows in the stand-in, a few
// thousand in all (every eighth a window of two or three tabs, opened, switched between and
// closed in turning orders), with Frostvane.dll loaded: nothing crashes and the process's
// objects come back to where they were.
#include <gtest/gtest.h>

#include <string>

#include "standin_run.h"

namespace {

long Count(const StandinResult& run, const wchar_t* when, const wchar_t* key) {
    const std::wstring value = run.Value(L"soak " + std::wstring(when), {}, key);
    return value.empty() ? -1 : std::stol(value);
}

TEST(Soak, ThousandsOfWindowsOnEightThreadsLeaveNothingBehind) {
    const InstalledDll dll = InstallDllCopy(WorkDirectory() + L"\\soak-dll");
    ASSERT_EQ(Regsvr32(dll.path, false), 0u);
    const BuildNumberOverride build(22621);
    // About two minutes; a hang ends the run at twenty-five minutes.
    const StandinResult run =
        RunStandin(L"soak", L"--soak 8 1600 --size 300x200 --items 2", 25 * 60 * 1000);
    Regsvr32(dll.path, true);
    ASSERT_EQ(run.exitCode, 0u) << "the stand-in failed or crashed";
    EXPECT_EQ(run.Value(L"soak windows", {}, L"failures"), L"0");
    EXPECT_EQ(run.Value(L"soak windows", {}, L"windows"), L"1600");
    EXPECT_EQ(run.Value(L"objects", {}, L"count"), L"1") << "the DLL was not created";
    // GDI objects and the process's windows, before and after: exactly as many, and the GDI
    // objects of each type (DCs, bitmaps, fonts, regions...) as many of each.
    for (const wchar_t* key : {L"gdi", L"windows"}) {
        const long before = Count(run, L"before", key);
        EXPECT_GE(before, 0) << key;
        EXPECT_EQ(Count(run, L"after", key), before) << key;
    }
    const std::wstring typesBefore = run.Value(L"soak before", {}, L"gdi-types");
    EXPECT_FALSE(typesBefore.empty());
    EXPECT_EQ(run.Value(L"soak after", {}, L"gdi-types"), typesBefore)
        << "GDI objects by type (OBJ_ value:count); those made meanwhile: "
        << run.Value(L"soak new-gdi", {}, L"objects");
    // Theme handles opened through OpenThemeData (the stand-in's own and the DLL's kept
    // "Menu" themes): all given back.
    EXPECT_GE(Count(run, L"before", L"themes"), 0);
    EXPECT_EQ(Count(run, L"after", L"themes"), Count(run, L"before", L"themes"));
    // Kernel handles, by type: exactly as many. A one-off that moved with timing (the
    // stand-in's own locks once opened their events at their first contention, whenever that
    // came) is named with who opened it; a leak in the road of a window would be 1600.
    EXPECT_GE(Count(run, L"before", L"handles"), 0);
    EXPECT_EQ(Count(run, L"after", L"handles"), Count(run, L"before", L"handles"));
    const std::wstring handleTypes = run.Value(L"soak before", {}, L"types");
    EXPECT_FALSE(handleTypes.empty());
    EXPECT_EQ(run.Value(L"soak after", {}, L"types"), handleTypes)
        << "kernel handles by type; moved " << run.Value(L"soak new-handles", {}, L"moved")
        << ", opened meanwhile " << run.Value(L"soak new-handles", {}, L"new");
}

}  // namespace
