// Test support: a fixture with the tracking detours and the backdrop recorders hooked.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "folder_windows.h"
#include "hooks.h"
#include "host/module_state.h"
#include "platform/build.h"
#include "settings/settings.h"
#include "tracking/thread_registry.h"

using namespace Frostvane;

class TrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HookRows({HookCreateWindowExW, HookDestroyWindow, HookBeginPaint, HookEndPaint,
                              HookCreateCompatibleDC}));
        ASSERT_TRUE(HookBackdropCalls());
        RegisterTestClasses();
        BuildNumber = 22000;
        Settings.effect = 1;
        Settings.blendColor = 0x00282828;
        Settings.enabled = true;
        Settings.systemAllowsBackdrop = true;
        Forget();
    }

    void TearDown() override {
        for (HWND window : windows_) {
            if (IsWindow(window)) {
                DestroyWindow(window);
            }
        }
        for (FolderWindow& folder : folders_) {
            folder.Destroy();
        }
        Forget();
    }

    static void Forget() {
        FolderWindowMap.Erase(GetCurrentThreadId());
        RibbonPaintMap.Erase(GetCurrentThreadId());
    }

    // config.ini beside this test binary, which stands where the DLL would; read into the
    // settings at once. An empty text removes the file.
    static void UseConfig(const std::string& text) {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file = path;
        file = file.substr(0, file.rfind(L'\\')) + L"\\config.ini";
        if (text.empty()) {
            DeleteFileW(file.c_str());
        } else {
            std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc) << text;
        }
        Frostvane::ReadSettings();
    }

    static FolderWindowRecord* Record() { return FolderWindowMap.Find(GetCurrentThreadId()); }
    static RibbonPaintRecord* Ribbon() { return RibbonPaintMap.Find(GetCurrentThreadId()); }

    FolderWindow& NewFolder(bool view = true, bool tree = true) {
        folders_.push_back(FolderWindow::Create(view, tree));
        return folders_.back();
    }
    // A window destroyed at the end of the test.
    HWND Keep(HWND window) {
        windows_.push_back(window);
        return window;
    }

private:
    std::vector<FolderWindow> folders_;
    std::vector<HWND> windows_;
};
