// DllMain's attach work: the module handle, kept once, and the host check on the last
// twelve characters of the executable's path.
#include "host/module_entry.h"
#include "host/module_state.h"
#include "platform/module.h"

#include <gtest/gtest.h>

using namespace Frostvane;

TEST(ModuleEntry, ExplorerIsRecognisedByTheEndOfThePathOnly) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\Windows\\explorer.exe", true},
        {L"C:\\WINDOWS\\EXPLORER.EXE", true},
        {L"C:\\Windows\\Explorer.Exe", true},
        {L"explorer.exe", true},
        {L"D:\\tools\\myexplorer.exe", true},
        {L"C:\\Windows\\System32\\regsvr32.exe", false},
        {L"C:\\Windows\\explorer.exe.bak", false},
        {L"C:\\Windows\\explorer.ex", false},
        {L"xplorer.exe", false},
        {L"C:\\e.exe", false},
        {L"", false},
        {L"C:\\Windows\\\u00C9XPLORER.EXE", false},  // only A to Z are lower-cased
    };
    for (const auto& [path, explorer] : cases) {
        EXPECT_EQ(PathNamesExplorer(path), explorer) << static_cast<const void*>(path);
    }
}

TEST(ModuleEntry, AttachKeepsTheFirstHandleAndLeavesANonExplorerHostAlone) {
    ASSERT_EQ(ModuleHandle, nullptr);
    HMODULE self = GetModuleHandleW(nullptr);
    ProcessAttach(self);
    EXPECT_EQ(ModuleHandle, self);
    EXPECT_FALSE(HostIsExplorer);  // this test binary is not Explorer

    HostIsExplorer = true;  // once true, an attach never clears it
    ProcessAttach(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(ModuleHandle, self);  // a second attach changes nothing
    EXPECT_TRUE(HostIsExplorer);
    HostIsExplorer = false;
    ModuleHandle = nullptr;
}
