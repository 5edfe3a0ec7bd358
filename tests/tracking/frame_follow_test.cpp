// A folder window's frame going over between restyled and left alone: real windows of
// Explorer's classes under Wine, the change delivered as Windows delivers it, and what the
// frame does with notifications at awkward moments (during a paint, twice, during its
// destruction, after it closed).
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include <wtsapi32.h>

#include <atomic>
#include <fstream>
#include <string>

#include "backdrop/backdrop.h"
#include "hook_engine.h"
#include "platform/log.h"
#include "tracking/frame_follow.h"
#include "tracking_fixture.h"

using namespace Frostvane;

namespace {

void SendColorSetChange(HWND frame) {
    SendMessageW(frame, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
}

// The backdrop calls among the lines, without the test frame's default processing.
std::vector<std::string> Calls(const std::vector<std::string>& lines) {
    std::vector<std::string> calls;
    for (const std::string& line : lines) {
        if (line.rfind("default ", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

class FrameFollowTest : public TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        UseBuild(22621);
    }
    void TearDown() override {
        transparency_.Set(1);
        ReadSettings();
        TrackingTest::TearDown();
    }
    // The frame subclass is on the window: the backdrop's extensions follow its size.
    static bool Extends(HWND frame) {
        BackdropLog log;
        SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(100, 80));
        for (const std::string& line : log.Take()) {
            if (line.rfind("extend ", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    ScopedPersonalizeValue transparency_{L"EnableTransparency"};
};

TEST_F(FrameFollowTest, TransparencyOffLeavesTheWindowAloneAndOnRestylesIt) {
    FolderWindow& folder = NewFolder();
    ASSERT_NE(Record(), nullptr);
    ASSERT_TRUE(Record()->Restyled());
    ASSERT_TRUE(Extends(folder.frame));

    transparency_.Set(0);
    BackdropLog log;
    SendColorSetChange(folder.frame);
    const std::vector<std::string> off = Calls(log.Take());
    ASSERT_FALSE(off.empty());
    ASSERT_GE(off.size(), 2u);
    EXPECT_EQ(off[off.size() - 2], "extend 0 0 0 0") << "the margins go last";
    EXPECT_FALSE(Record()->Restyled());
    EXPECT_FALSE(FrameIsRestyled(folder.frame));
    EXPECT_FALSE(Extends(folder.frame)) << "the frame subclass is gone";
    EXPECT_TRUE(IsExcludedThread());

    // Twice in a row: the second does nothing.
    BackdropLog again;
    SendColorSetChange(folder.frame);
    EXPECT_TRUE(Calls(again.Take()).empty());

    transparency_.Set(1);
    SendColorSetChange(folder.frame);
    const std::vector<std::string> on = Calls(again.Take());
    EXPECT_NE(std::find(on.begin(), on.end(), "attribute 38 00000003"), on.end())
        << "acrylic again: " << testing::PrintToString(on);
    EXPECT_TRUE(Record()->Restyled());
    EXPECT_TRUE(Record()->RefreshPending()) << "the view reads its colours again at its next fill";
    EXPECT_TRUE(Extends(folder.frame));
    EXPECT_FALSE(IsExcludedThread());
}

// A change that arrives while the thread paints a view waits for the paint to end: never
// half a window in each state.
TEST_F(FrameFollowTest, AChangeDuringAPaintIsMadeAfterIt) {
    FolderWindow& folder = NewFolder();
    PAINTSTRUCT paint;
    InvalidateRect(folder.view, nullptr, TRUE);
    BeginPaint(folder.view, &paint);
    transparency_.Set(0);
    BackdropLog log;
    SendColorSetChange(folder.frame);
    EXPECT_TRUE(Record()->Restyled());
    EXPECT_TRUE(FrameIsRestyled(folder.frame));
    EXPECT_TRUE(log.Take().empty());
    EndPaint(folder.view, &paint);
    PumpMessages();
    EXPECT_FALSE(Record()->Restyled());
    EXPECT_FALSE(FrameIsRestyled(folder.frame));
    EXPECT_FALSE(log.Take().empty());
}

// A tree the fills made black gets the system's colour back with its frame left alone.
TEST_F(FrameFollowTest, ALeftAloneTreeGetsTheSystemsColourBack) {
    FolderWindow& folder = NewFolder();
    SendMessageW(folder.tree, TVM_SETBKCOLOR, 0, 0);
    transparency_.Set(0);
    SendColorSetChange(folder.frame);
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(folder.tree, TVM_GETBKCOLOR, 0, 0)), CLR_NONE);
}

// Every tab of the frame goes over with it.
TEST_F(FrameFollowTest, EveryTabOfTheFrameGoesOver) {
    FolderWindow& first = NewFolder();
    first.NewTab();
    FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId());
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->views.size(), 2u);
    transparency_.Set(0);
    SendColorSetChange(first.frame);
    for (const FolderView& view : record->views) {
        EXPECT_FALSE(view.Restyled());
    }
    // A tab opened while the frame is left alone is left alone too.
    first.NewTab();
    EXPECT_EQ(record->views.size(), 3u);
    EXPECT_FALSE(record->views.back().Restyled());
    transparency_.Set(1);
    SendColorSetChange(first.frame);
    for (const FolderView& view : record->views) {
        EXPECT_TRUE(view.Restyled());
    }
}

// A change that comes while the frame handles its own WM_DESTROY, its tabs still there.
LRESULT CALLBACK ChangeAtDestroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR id, DWORD_PTR /*refData*/) {
    if (message == WM_DESTROY) {
        SendColorSetChange(window);
        SendMessageW(window, WM_THEMECHANGED, 0, 0);
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ChangeAtDestroy, id);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(FrameFollowTest, AChangeDuringTheFramesDestructionIsHarmless) {
    FolderWindow& folder = NewFolder();
    const HWND frame = folder.frame;
    ASSERT_TRUE(SetWindowSubclass(frame, ChangeAtDestroy, 1, 0));
    transparency_.Set(0);
    folder.Destroy();
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(Record(), nullptr) << "the views went with the frame";
    transparency_.Set(1);
    ReadSettings();
    EXPECT_TRUE(FrameIsRestyled(frame)) << "forgotten";
}

// Sent to a frame being closed or already closed, a change does nothing harmful, and a
// closed frame is forgotten.
TEST_F(FrameFollowTest, ChangesForAClosingOrClosedFrameAreHarmless) {
    FolderWindow& folder = NewFolder();
    const HWND frame = folder.frame;
    PostMessageW(frame, WM_SETTINGCHANGE, 0, 0);
    transparency_.Set(0);
    // The views go first, as Explorer closes a window; then the frame, with a change
    // still queued for it.
    PostMessageW(frame, RegisterWindowMessageW(L"Frostvane.FrameFollowsLater"), 0, 0);
    DestroyWindow(folder.view);
    SendColorSetChange(frame);
    folder.Destroy();
    EXPECT_FALSE(IsWindow(frame));
    SendColorSetChange(frame);
    SendMessageW(frame, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, 0);
    PumpMessages();
    // Forgotten: the frame's answer is that of a new window.
    transparency_.Set(1);
    ReadSettings();
    EXPECT_TRUE(FrameIsRestyled(frame));
}

// Power notifications: only battery saver's setting, with a DWORD, changes anything.
TEST_F(FrameFollowTest, OnlyBatterySaversPowerSettingCounts) {
    FolderWindow& folder = NewFolder();
    struct {
        POWERBROADCAST_SETTING head;
        BYTE more[8];
    } setting{};
    const GUID other = {
        0x5d3e9a59, 0xe9D5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
    setting.head.PowerSetting = other;
    setting.head.DataLength = sizeof(DWORD);
    setting.head.Data[0] = 1;
    SendMessageW(folder.frame, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                 reinterpret_cast<LPARAM>(&setting));
    EXPECT_TRUE(FrameIsRestyled(folder.frame)) << "another setting";
    setting.head.PowerSetting = {
        0xe00958c0, 0xc213, 0x4ace, {0xac, 0x77, 0xfe, 0xcc, 0xed, 0x2e, 0xee, 0xa5}};
    setting.head.DataLength = 2;
    SendMessageW(folder.frame, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                 reinterpret_cast<LPARAM>(&setting));
    EXPECT_TRUE(FrameIsRestyled(folder.frame)) << "data of the wrong size";
    setting.head.DataLength = sizeof(DWORD);
    SendMessageW(folder.frame, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE,
                 reinterpret_cast<LPARAM>(&setting));
    EXPECT_TRUE(FrameIsRestyled(folder.frame)) << "another event";
    SendMessageW(folder.frame, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                 reinterpret_cast<LPARAM>(&setting));
    EXPECT_FALSE(FrameIsRestyled(folder.frame)) << "battery saver on";
    setting.head.Data[0] = 0;
    SendMessageW(folder.frame, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                 reinterpret_cast<LPARAM>(&setting));
    EXPECT_TRUE(FrameIsRestyled(folder.frame)) << "battery saver off";
}

// Registrations that fail, as they may where a service is stopped or a policy forbids them.
std::atomic<bool> RegistrationsFail{false};
HPOWERNOTIFY(WINAPI* OriginalRegisterPower)(HANDLE, LPCGUID, DWORD) = nullptr;
BOOL(WINAPI* OriginalRegisterSession)(HWND, DWORD) = nullptr;

HPOWERNOTIFY WINAPI FailingRegisterPower(HANDLE recipient, LPCGUID setting, DWORD flags) {
    if (RegistrationsFail) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OriginalRegisterPower(recipient, setting, flags);
}

BOOL WINAPI FailingRegisterSession(HWND window, DWORD flags) {
    if (RegistrationsFail) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return OriginalRegisterSession(window, flags);
}

size_t LogLinesWith(const std::string& part) {
    size_t count = 0;
    std::ifstream file(Log::Path().c_str(), std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        count += line.find(part) != std::string::npos;
    }
    return count;
}

// Without its notifications a frame loses only them: it follows every other change, and the
// log says what it lost.
TEST_F(FrameFollowTest, FailedRegistrationsCostOnlyTheirNotifications) {
    void* power = reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "RegisterPowerSettingNotification"));
    void* session = reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryW(L"wtsapi32.dll"), "WTSRegisterSessionNotification"));
    ASSERT_NE(power, nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(MH_CreateHook(power, reinterpret_cast<void*>(FailingRegisterPower),
                            reinterpret_cast<void**>(&OriginalRegisterPower)),
              MH_OK);
    ASSERT_EQ(MH_CreateHook(session, reinterpret_cast<void*>(FailingRegisterSession),
                            reinterpret_cast<void**>(&OriginalRegisterSession)),
              MH_OK);
    ASSERT_EQ(MH_EnableHook(power), MH_OK);
    ASSERT_EQ(MH_EnableHook(session), MH_OK);
    const size_t before = LogLinesWith("registration failed (error 5)");
    RegistrationsFail = true;
    FolderWindow& folder = NewFolder();
    RegistrationsFail = false;
    MH_DisableHook(power);
    MH_DisableHook(session);
    EXPECT_EQ(LogLinesWith("battery saver notifications: registration failed (error 5)") +
                  LogLinesWith("session notifications: registration failed (error 5)"),
              before + 2);
    ASSERT_TRUE(FrameIsRestyled(folder.frame));
    transparency_.Set(0);
    SendColorSetChange(folder.frame);
    EXPECT_FALSE(FrameIsRestyled(folder.frame));
    transparency_.Set(1);
    SendColorSetChange(folder.frame);
    EXPECT_TRUE(FrameIsRestyled(folder.frame));
}

}  // namespace
