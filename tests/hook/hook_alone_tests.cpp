// The hook table's folder on its own: a table of this program's rows is installed in order,
// its detours reach the hooked functions through Unhooked<>(), refused rows are reported by
// index, and the teardown leaves every row its function unhooked.
#include "dib.h"
#include "hook/hook_table.h"
#include "hook_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Frostvane;

namespace {

int CreateDCCalls = 0;
int PatBltCalls = 0;

HDC WINAPI CountingCreateCompatibleDC(HDC dc) noexcept {
    ++CreateDCCalls;
    return Unhooked<HookCreateCompatibleDC>()(dc);
}

BOOL WINAPI CountingPatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) noexcept {
    ++PatBltCalls;
    return Unhooked<HookPatBlt>()(dc, x, y, width, height, rop);
}

std::vector<std::wstring> Messages;
decltype(&MessageBoxW) RealMessageBoxW = nullptr;

int WINAPI RecordMessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    Messages.push_back(std::wstring(caption ? caption : L"") + L": " + (text ? text : L""));
    return IDOK;
}

constexpr uint32_t Paper = 0xFF102030;

// Makes a memory DC and pat-blts black on the DIB; whether both worked.
bool BothWork(Dib& dib) {
    dib.Fill(Paper);
    const HDC memory = CreateCompatibleDC(dib.dc());
    const bool made = memory != nullptr;
    if (made) {
        DeleteDC(memory);
    }
    PatBlt(dib.dc(), 2, 2, 4, 4, BLACKNESS);
    return made && (dib.At(3, 3) & 0xFFFFFF) == 0 && dib.At(0, 0) == Paper;
}

}  // namespace

namespace Frostvane {

// Two rows of real functions; the other thirteen have no target, which the engine refuses.
// clang-format off
HookEntry HookTable[HookCount] = {
    {},  // 0
    {},  // 1
    {},  // 2
    {},  // 3
    {},  // 4
    {},  // 5
    {},  // 6
    {},  // 7
    HookEntry::Row<HookCreateCompatibleDC>(::CreateCompatibleDC, CountingCreateCompatibleDC),
    {},  // 9
    {},  // 10
    {},  // 11
    {},  // 12
    {},  // 13
    HookEntry::Row<HookPatBlt>(::PatBlt, CountingPatBlt),
};
// clang-format on

}  // namespace Frostvane

TEST(HookFolderAlone, InstallsItsRowsReachesTheUnhookedFunctionsAndTakesThemDown) {
    Dib dib(8, 8);
    ASSERT_TRUE(dib.ok());
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(&MessageBoxW),
                            reinterpret_cast<void*>(&RecordMessageBoxW),
                            reinterpret_cast<void**>(&RealMessageBoxW)),
              MH_OK);
    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(&MessageBoxW)), MH_OK);
    const auto real = [](int index) {
        return index == HookCreateCompatibleDC || index == HookPatBlt;
    };

    InstallHooks();
    EXPECT_EQ(hookCounter, HookCount);
    for (int i = 0; i < HookCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(HookTable[i].created, real(i));
        EXPECT_EQ(HookTable[i].trampoline != nullptr, real(i));
        EXPECT_EQ(UnhookedAddress(static_cast<HookIndex>(i)),
                  real(i) ? HookTable[i].trampoline : nullptr);
    }

    // Created, not yet enabled: the functions run as before.
    EXPECT_TRUE(BothWork(dib));
    EXPECT_EQ(CreateDCCalls + PatBltCalls, 0);

    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_TRUE(BothWork(dib));  // done by the trampolines that the detours called
    EXPECT_EQ(CreateDCCalls, 1);
    EXPECT_EQ(PatBltCalls, 1);

    ReportRefusedHooks();
    std::vector<std::wstring> expected;
    for (int i = 0; i < HookCount; ++i) {
        if (!real(i)) {
            expected.push_back(L"Frostvane Error: Failed to create hook <" + std::to_wstring(i) +
                               L">");
        }
    }
    EXPECT_EQ(Messages, expected);

    UninstallHooks();
    for (int i = 0; i < HookCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(HookTable[i].created);
        EXPECT_EQ(HookTable[i].trampoline, nullptr);
        EXPECT_EQ(UnhookedAddress(static_cast<HookIndex>(i)), HookTable[i].target);
    }
    EXPECT_EQ(Unhooked<HookPatBlt>(), &::PatBlt);
    EXPECT_TRUE(BothWork(dib));
    EXPECT_EQ(CreateDCCalls, 1);  // the detours are gone
    EXPECT_EQ(PatBltCalls, 1);
}
