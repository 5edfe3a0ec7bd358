// Test support: a fixture with the tracking detours and the backdrop recorders hooked.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "folder_windows.h"
#include "hooks.h"
#include "scoped_state.h"
#include "settings/settings.h"
#include "tracking/thread_registry.h"

// A DWORD of the user's Personalize key ("EnableTransparency", "AppsUseLightTheme") set for a
// test and put back as it was at its end. A frame reads the desktop's state when it becomes
// known, so every test that opens folder windows holds the prefix's registry
// (RESOURCE_LOCK wine_registry) while it runs.
class ScopedPersonalizeValue {
public:
    explicit ScopedPersonalizeValue(const wchar_t* name) : name_(name) {
        DWORD size = sizeof(saved_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, Personalize, name_, RRF_RT_REG_DWORD, nullptr,
                            &saved_, &size) == ERROR_SUCCESS;
    }
    ~ScopedPersonalizeValue() {
        if (had_) {
            Set(saved_);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, Personalize, name_);
        }
    }
    ScopedPersonalizeValue(const ScopedPersonalizeValue&) = delete;
    ScopedPersonalizeValue& operator=(const ScopedPersonalizeValue&) = delete;
    void Set(DWORD value) const {
        RegSetKeyValueW(HKEY_CURRENT_USER, Personalize, name_, REG_DWORD, &value, sizeof(value));
    }

private:
    static constexpr wchar_t Personalize[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const wchar_t* name_;
    bool had_ = false;
    DWORD saved_ = 0;
};

class TrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HookRows({Frostvane::HookCreateWindowExW, Frostvane::HookDestroyWindow,
                              Frostvane::HookBeginPaint, Frostvane::HookEndPaint,
                              Frostvane::HookCreateCompatibleDC}));
        ASSERT_TRUE(HookBackdropCalls());
        RegisterTestClasses();
        Frostvane::Settings.enabled = true;
        Frostvane::Settings.systemAllowsBackdrop = true;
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
        Frostvane::FolderWindowMap.Erase(GetCurrentThreadId());
        Frostvane::RibbonPaintMap.Erase(GetCurrentThreadId());
    }

    // The build and the settings the detours see in this test, put back at its end: 22000,
    // acrylic and the default tint unless the test says otherwise.
    void UseBuild(int build) { build_.Use(build); }
    void UseSettings(const TestSettings& settings) { settings_.Use(settings); }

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

    // The newest folder view of the calling thread: with one tab, its only one.
    static Frostvane::FolderView* Record() {
        Frostvane::FolderWindowRecord* record =
            Frostvane::FolderWindowMap.Find(GetCurrentThreadId());
        return record && !record->views.empty() ? &record->views.back() : nullptr;
    }
    static Frostvane::RibbonPaintRecord* Ribbon() {
        return Frostvane::RibbonPaintMap.Find(GetCurrentThreadId());
    }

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
    ScopedBuild build_{22000};
    ScopedSettings settings_;
    std::vector<FolderWindow> folders_;
    std::vector<HWND> windows_;
};
