// The hook table on the real engine, inside this test process: every row installed in order,
// refused rows reported by index and skipped, and the teardown of process detach. This
// program initialises the engine itself and answers MessageBoxW through it, so a start-up
// run by CreateInstance here finds the engine already initialised.
#include "hook/hook_table.h"
#include "hook_engine.h"
#include "host/com_objects.h"
#include "host/module_state.h"
#include "host_test_support.h"
#include "platform/black_brush.h"
#include "platform/module.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Frostvane;

extern "C" decltype(&SystemParametersInfoW) __imp_SystemParametersInfoW;

namespace {

struct Message {
    std::wstring text, caption;
    UINT style;
};
std::vector<Message> Messages;

int WINAPI RecordMessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    Messages.push_back({text ? text : L"", caption ? caption : L"", style});
    return IDOK;
}

BOOL WINAPI IgnoreSystemParametersInfoW(UINT, UINT, PVOID, UINT) {
    return TRUE;
}

struct Original {
    void* target;
    void* detour;
    unsigned char bytes[16];
};
Original Originals[HookCount];

// Puts every row back as it was at load: no hook, original target, nothing created.
void ResetTable() {
    for (int i = 0; i < HookCount; ++i) {
        HookEntry& row = HookTable[i];
        if (row.created) {
            MH_DisableHook(row.target);
            MH_RemoveHook(row.target);
        }
        row.created = false;
        row.trampoline = nullptr;
        row.target = Originals[i].target;
        row.detour = Originals[i].detour;
    }
    hookCounter = 0;
    Messages.clear();
}

bool EntryUnchanged(int index) {
    return memcmp(Originals[index].target, Originals[index].bytes,
                  sizeof(Originals[index].bytes)) == 0;
}

std::wstring FailureText(int index) {
    return L"Failed to create hook <" + std::to_wstring(index) + L">";
}

class HookTableTest : public ::testing::Test {
protected:
    void SetUp() override { ResetTable(); }
    void TearDown() override { ResetTable(); }
};

}  // namespace

TEST_F(HookTableTest, RowsAreTheImportsOfTheFifteenFunctionsInOrder) {
    for (int i = 0; i < HookCount; ++i) {
        EXPECT_EQ(HookTable[i].target, host_test::HookedFunctionAddress(i))
            << host_test::HookedFunctions[i].name;
        EXPECT_NE(HookTable[i].detour, nullptr);
    }
}

TEST_F(HookTableTest, EveryRowInstallsAndEveryTargetRunsItsDetourOnceEnabled) {
    InstallHooks();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(hookCounter, 15);
    for (int i = 0; i < HookCount; ++i) {
        SCOPED_TRACE(host_test::HookedFunctions[i].name);
        EXPECT_TRUE(HookTable[i].created);
        EXPECT_NE(HookTable[i].trampoline, nullptr);
        EXPECT_TRUE(EntryUnchanged(i));  // created, not yet active
    }
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    for (int i = 0; i < HookCount; ++i) {
        SCOPED_TRACE(host_test::HookedFunctions[i].name);
        EXPECT_TRUE(host_test::JumpChainReaches(HookTable[i].target, HookTable[i].detour));
        EXPECT_EQ(UnhookedAddress(static_cast<HookIndex>(i)), HookTable[i].trampoline);
    }
    // Through the detours and their trampolines, the functions still work.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    EXPECT_NE(memory, nullptr);
    RECT box = {0, 0, 0, 0};
    EXPECT_GT(DrawTextW(memory, L"Frostvane", -1, &box, DT_CALCRECT), 0);
    EXPECT_GT(box.right, 0);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// Refused rows: one message each, in index order; the other rows are created and enabled.
TEST_F(HookTableTest, RefusedRowsAreReportedByIndexAndSkipped) {
    void* notCode = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(notCode, nullptr);
    const std::vector<std::vector<int>> cases = {{7}, {5, 12}, {0, 14}, {3}};
    for (const auto& failing : cases) {
        SCOPED_TRACE(testing::PrintToString(failing));
        ResetTable();
        for (int index : failing) {
            if (index == 3) {
                // A row whose detour is its own target, which the engine refuses unpatched.
                HookTable[index].detour = HookTable[index].target;
            } else {
                HookTable[index].target = notCode;
            }
        }
        InstallHooks();
        EXPECT_EQ(hookCounter, 15);
        ASSERT_EQ(Messages.size(), failing.size());
        for (size_t m = 0; m < failing.size(); ++m) {
            EXPECT_EQ(Messages[m].text, FailureText(failing[m]));
            EXPECT_EQ(Messages[m].caption, L"Frostvane Error");
            EXPECT_EQ(Messages[m].style, UINT(MB_ICONERROR));
        }
        MH_EnableHook(MH_ALL_HOOKS);
        for (int i = 0; i < HookCount; ++i) {
            const bool refused = std::find(failing.begin(), failing.end(), i) != failing.end();
            EXPECT_EQ(HookTable[i].created, !refused) << i;
            if (refused) {
                EXPECT_EQ(HookTable[i].trampoline, nullptr);
                EXPECT_TRUE(EntryUnchanged(i)) << i;  // the real function stays unhooked
                EXPECT_EQ(UnhookedAddress(static_cast<HookIndex>(i)), HookTable[i].target);
            } else {
                EXPECT_TRUE(host_test::JumpChainReaches(HookTable[i].target, HookTable[i].detour))
                    << i;
            }
        }
    }
    ResetTable();
    VirtualFree(notCode, 0, MEM_RELEASE);
}

// The engine cannot be initialised (here: this program initialised it first). The creation
// shows the message, installs nothing, keeps its thread and returns a working object; later
// creations retry nothing but load the settings.
TEST(Startup, AnEngineThatCannotBeInitialisedInstallsNothingAndReturns) {
    host_test::ScopedStringValue border(HKEY_CURRENT_USER, host_test::WindowMetricsKey,
                                        L"PaddedBorderWidth");
    host_test::ScopedImportSlot spi(&__imp_SystemParametersInfoW, IgnoreSystemParametersInfoW);
    ResetTable();
    HostIsExplorer = true;
    ModuleHandle = GetModuleHandleW(nullptr);

    IObjectWithSite* object = nullptr;
    EXPECT_EQ(TheClassFactory.CreateInstance(nullptr, IID_IObjectWithSite,
                                             reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].text,
              L"Failed to initialize disassembly!\nSuspected duplicate load extension");
    EXPECT_EQ(Messages[0].caption, L"Frostvane Error");
    EXPECT_EQ(Messages[0].style, UINT(MB_ICONERROR));
    EXPECT_TRUE(StartupDone);
    EXPECT_NE(GdiplusToken, 0u);
    EXPECT_EQ(hookCounter, 0);
    for (int i = 0; i < HookCount; ++i) {
        EXPECT_FALSE(HookTable[i].created);
        EXPECT_TRUE(EntryUnchanged(i));
    }
    EXPECT_EQ(BlackBrush.load(), nullptr);  // that creation went straight to its object
    EXPECT_EQ(object->Release(), 0u);

    ASSERT_EQ(TheClassFactory.CreateInstance(nullptr, IID_IObjectWithSite,
                                             reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(Messages.size(), 1u);         // nothing retried
    EXPECT_NE(BlackBrush.load(), nullptr);  // the settings were loaded
    EXPECT_EQ(hookCounter, 0);
    object->Release();
    HostIsExplorer = false;
    ModuleHandle = nullptr;
}

// Runs last: process detach after a complete installation leaves no hook active, the engine
// shut, and every row leading to its function itself.
TEST(Startup, ProcessDetachTakesEveryHookDown) {
    ResetTable();
    ASSERT_TRUE(StartupDone);
    InstallHooks();
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    for (int i = 0; i < HookCount; ++i) {
        ASSERT_FALSE(EntryUnchanged(i)) << i;
    }
    ProcessDetach();
    for (int i = 0; i < HookCount; ++i) {
        EXPECT_TRUE(EntryUnchanged(i)) << i;
        EXPECT_EQ(MH_RemoveHook(HookTable[i].target), MH_ERROR_NOT_INITIALIZED);
        // The engine freed the trampolines: the unhooked function is the target itself.
        EXPECT_FALSE(HookTable[i].created) << i;
        EXPECT_EQ(UnhookedAddress(static_cast<HookIndex>(i)), HookTable[i].target) << i;
    }
    GdiplusToken = 0;  // shut down already
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 0; i < HookCount; ++i) {
        Originals[i].target = HookTable[i].target;
        Originals[i].detour = HookTable[i].detour;
        memcpy(Originals[i].bytes, HookTable[i].target, sizeof(Originals[i].bytes));
    }
    if (MH_Initialize() != MH_OK ||
        MH_CreateHook(reinterpret_cast<void*>(&MessageBoxW),
                      reinterpret_cast<void*>(&RecordMessageBoxW), nullptr) != MH_OK ||
        MH_EnableHook(reinterpret_cast<void*>(&MessageBoxW)) != MH_OK) {
        fprintf(stderr, "the hook engine did not start\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
