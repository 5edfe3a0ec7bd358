// The route census after a real run: the stand-in explorer.exe paints a folder window and the
// Control Panel with the DLL loaded through COM, and the DLL's log names, per window class, the
// text and fill routes its folder-window threads took and those it passed through.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin_run.h"

namespace {

// What one "routes" line says of a class.
struct ClassRoutes {
    std::set<std::wstring> reached, passed;
    int lines = 0;
};

std::set<std::wstring> RouteList(const std::wstring& line, const std::wstring& key) {
    std::set<std::wstring> routes;
    const size_t at = line.find(L" " + key + L"=");
    if (at == std::wstring::npos) {
        return routes;
    }
    const size_t begin = at + key.size() + 2;
    const size_t end = line.find(L' ', begin);
    std::wistringstream list(line.substr(begin, end == std::wstring::npos ? end : end - begin));
    for (std::wstring route; std::getline(list, route, L',');) {
        routes.insert(route);
    }
    routes.erase(L"none");
    return routes;
}

}  // namespace

TEST(RouteCensus, LogNamesEachClassRoutesReachedAndPassedThrough) {
    const InstalledDll dll = InstallDllCopy(WorkDirectory() + L"\\census-dll");
    ASSERT_EQ(Regsvr32(dll.path, false), 0u);
    const BuildNumberOverride build(22621);
    const std::wstring appData = WorkDirectory() + L"\\census-appdata";
    CreateDirectoryW(appData.c_str(), nullptr);
    const std::wstring logPath = appData + L"\\Frostvane\\frostvane.log";
    DeleteFileW(logPath.c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", appData.c_str());
    const StandinResult run =
        RunStandin(L"census",
                   L"--items 12 --paints 3 --open \"C:\\users\\Public\" --open "
                   L"\"::{26EE0668-A00A-44D7-9371-BEB064C98683}\"");
    Regsvr32(dll.path, true);
    ASSERT_EQ(run.exitCode, 0u);

    const std::wstring pid = L" pid=" + run.Value(L"standin", {}, L"pid") + L" ";
    std::map<std::wstring, ClassRoutes> classes;
    for (std::wstring line : ReadTextLines(logPath)) {
        line.erase(line.find_last_not_of(L"\r") + 1);
        const size_t at = line.find(L"routes class=");
        if (line.find(pid) == std::wstring::npos || at == std::wstring::npos) {
            continue;
        }
        const size_t name = at + 13;
        ClassRoutes& routes = classes[line.substr(name, line.find(L' ', name) - name)];
        routes.reached = RouteList(line, L"reached");
        routes.passed = RouteList(line, L"passed");
        ++routes.lines;
    }
    ASSERT_EQ(classes.count(L"DirectUIHWND"), 1u) << "no census of the view's class";
    const ClassRoutes& view = classes[L"DirectUIHWND"];
    // The stand-in's view draws its names with DrawTextW, its types with ExtTextOutW, its
    // sizes with DrawThemeTextEx, and fills its background.
    for (const wchar_t* route : {L"DrawTextW", L"ExtTextOutW", L"DrawThemeTextEx", L"FillRect"}) {
        EXPECT_EQ(view.reached.count(route), 1u) << testing::PrintToString(std::wstring(route));
    }
    // Plain ExtTextOutW is passed through on a folder window; the names are drawn with alpha
    // in both windows (the Control Panel keeps Explorer's colours, not its opaque text).
    EXPECT_EQ(view.passed.count(L"ExtTextOutW"), 1u);
    EXPECT_EQ(view.passed.count(L"DrawTextW"), 0u);
    for (const auto& [name, routes] : classes) {
        SCOPED_TRACE(testing::PrintToString(name));
        // A passed route is one that was reached; a class's lines are few, each adding a route.
        for (const std::wstring& route : routes.passed) {
            EXPECT_EQ(routes.reached.count(route), 1u) << testing::PrintToString(route);
        }
        EXPECT_LE(routes.lines, 14);
    }
    // Each line names something its class's earlier lines did not.
    std::map<std::wstring, std::set<std::wstring>> seen;
    for (const std::wstring& line : ReadTextLines(logPath)) {
        if (line.find(pid) == std::wstring::npos ||
            line.find(L"routes class=") == std::wstring::npos) {
            continue;
        }
        const std::wstring said = line.substr(line.find(L"routes class="));
        EXPECT_TRUE(seen[L""].insert(said).second) << testing::PrintToString(said);
    }
}
