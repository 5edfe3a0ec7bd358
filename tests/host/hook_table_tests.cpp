// The hook table on the real engine, inside this test process: every row installed in order,
// refused rows reported by index and skipped, and the teardown of process detach. This
// program initialises the engine itself and answers MessageBoxW through it, so a start-up
// run by CreateInstance here finds the engine already initialised.
#include "hook/hook_table.h"
#include "hook_engine.h"
#include "host/com_objects.h"
#include "host/module_entry.h"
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
// The real MessageBoxW, and whether a recorded box is also shown through it.
decltype(&MessageBoxW) RealMessageBoxW = nullptr;
bool ShowRecordedBoxes = false;

int WINAPI RecordMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    Messages.push_back({text ? text : L"", caption ? caption : L"", style});
    return ShowRecordedBoxes ? RealMessageBoxW(owner, text, caption, style) : IDOK;
}

bool RecordMessageBoxes() {
    return MH_CreateHook(reinterpret_cast<void*>(&MessageBoxW),
                         reinterpret_cast<void*>(&RecordMessageBoxW),
                         reinterpret_cast<void**>(&RealMessageBoxW)) == MH_OK &&
           MH_EnableHook(reinterpret_cast<void*>(&MessageBoxW)) == MH_OK;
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
    ReportRefusedHooks();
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
        EXPECT_TRUE(Messages.empty());  // reported by the caller, once it holds no lock
        ReportRefusedHooks();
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

DWORD WINAPI CreateOneObject(void* result) {
    IObjectWithSite* object = nullptr;
    *static_cast<HRESULT*>(result) = TheClassFactory.CreateInstance(
        nullptr, IID_IObjectWithSite, reinterpret_cast<void**>(&object));
    if (object) {
        object->Release();
    }
    return 0;
}

// The message box of a failed start, found on screen; null when none shows within 10 s.
HWND WaitForFailureBox() {
    for (int i = 0; i < 200; ++i) {
        if (HWND box = FindWindowW(L"#32770", L"Frostvane Error")) {
            return box;
        }
        Sleep(50);
    }
    return nullptr;
}

// A start-up whose engine or one of whose rows fails shows its message box without holding
// what every other creation waits on: while the box is up, a creation on another thread
// completes.
TEST(Startup, AFailureBoxHoldsUpNoOtherCreation) {
    host_test::ScopedStringValue border(HKEY_CURRENT_USER, host_test::WindowMetricsKey,
                                        L"PaddedBorderWidth");
    host_test::ScopedImportSlot spi(&__imp_SystemParametersInfoW, IgnoreSystemParametersInfoW);
    void* notCode = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(notCode, nullptr);
    struct Case {
        const char* name;
        bool engineFails;  // else the engine starts and row 7 is refused
        const wchar_t* text;
    };
    const Case cases[] = {
        {"the engine cannot start", true,
         L"Failed to initialize disassembly!\nSuspected duplicate load extension"},
        {"a row is refused", false, L"Failed to create hook <7>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTable();
        if (c.engineFails) {
            ShowRecordedBoxes = true;  // the engine is this program's: MH_Initialize fails
        } else {
            ASSERT_EQ(MH_Uninitialize(), MH_OK);  // the recorder goes: boxes are real
            HookTable[HookExtTextOutW].target = notCode;
        }
        HostIsExplorer = true;
        ModuleHandle = GetModuleHandleW(nullptr);
        StartupDone = false;

        HRESULT first = E_FAIL, second = E_FAIL;
        HANDLE failing = CreateThread(nullptr, 0, CreateOneObject, &first, 0, nullptr);
        HWND box = WaitForFailureBox();
        EXPECT_NE(box, nullptr);
        wchar_t text[128] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 128);  // the box's static text
        EXPECT_STREQ(text, c.text);
        HANDLE other = CreateThread(nullptr, 0, CreateOneObject, &second, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(other, 5000), DWORD(WAIT_OBJECT_0)) << "held up by the box";
        EXPECT_TRUE(IsWindow(box));  // the box was still up meanwhile
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(WaitForSingleObject(failing, 10000), DWORD(WAIT_OBJECT_0));
        WaitForSingleObject(other, 10000);
        CloseHandle(failing);
        CloseHandle(other);
        EXPECT_EQ(first, S_OK);
        EXPECT_EQ(second, S_OK);

        ShowRecordedBoxes = false;
        HostIsExplorer = false;
        ModuleHandle = nullptr;
        ResetTable();
        if (!c.engineFails) {
            ASSERT_TRUE(RecordMessageBoxes());  // on the engine that start-up initialised
        }
    }
    StartupDone = true;
    VirtualFree(notCode, 0, MEM_RELEASE);
}

// Runs last: an unload's detach after a complete installation leaves no hook active, the
// engine shut, and every row leading to its function itself.
TEST(Startup, ProcessDetachTakesEveryHookDown) {
    ResetTable();
    ASSERT_TRUE(StartupDone);
    InstallHooks();
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    for (int i = 0; i < HookCount; ++i) {
        ASSERT_FALSE(EntryUnchanged(i)) << i;
    }
    ProcessDetach(DetachReason::Unload);
    for (int i = 0; i < HookCount; ++i) {
        EXPECT_TRUE(EntryUnchanged(i)) << i;
        EXPECT_EQ(MH_RemoveHook(HookTable[i].target), MH_ERROR_NOT_INITIALIZED);
        // The engine freed the trampolines: the unhooked function is the target itself.
        EXPECT_FALSE(HookTable[i].created) << i;
        EXPECT_EQ(UnhookedAddress(static_cast<HookIndex>(i)), HookTable[i].target) << i;
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 0; i < HookCount; ++i) {
        Originals[i].target = HookTable[i].target;
        Originals[i].detour = HookTable[i].detour;
        memcpy(Originals[i].bytes, HookTable[i].target, sizeof(Originals[i].bytes));
    }
    if (MH_Initialize() != MH_OK || !RecordMessageBoxes()) {
        fprintf(stderr, "the hook engine did not start\n");
        return 1;
    }
    // Start-up hooks nothing below Windows 10: the run is on a Windows 10 build.
    const host_test::ScopedStringValue build(HKEY_LOCAL_MACHINE, host_test::CurrentVersionKey,
                                             L"CurrentBuildNumber");
    build.Set(L"19045");
    return RUN_ALL_TESTS();
}
