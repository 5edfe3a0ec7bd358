// Each tab's browser helper object writes its own tab's location: the event sink finds the tab
// through its browser's shell browser and active shell view, whichever tab is newest.
#include "browser_site.h"
#include "host/com_objects.h"
#include "tracking/thread_registry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace Frostvane;

namespace {

// A tab: its window, the shell view window inside it, its entry, and the helper object sited
// on a browser of its own that names the shell view window (or none).
struct Tab {
    HWND window = nullptr;
    HWND defView = nullptr;
    BrowserSite* site = nullptr;
    IObjectWithSite* object = nullptr;
};

class TabLocation : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = CreateWindowExW(0, L"Static", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(frame_, nullptr);
        FolderWindowMap.Erase(GetCurrentThreadId());
    }
    void TearDown() override {
        for (Tab& tab : tabs_) {
            if (tab.object) {
                tab.object->SetSite(nullptr);
                tab.object->Release();
            }
            if (tab.site) {
                tab.site->Release();
            }
        }
        DestroyWindow(frame_);
        FolderWindowMap.Erase(GetCurrentThreadId());
    }

    // A tab with an entry of the thread's record when `known`; its browser names its shell
    // view when `named`.
    Tab& AddTab(bool known, bool named) {
        Tab tab;
        tab.window = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, frame_, nullptr,
                                     nullptr, nullptr);
        tab.defView = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, tab.window,
                                      nullptr, nullptr, nullptr);
        if (known) {
            FolderView* entry = FolderWindowMap.FindOrCreate(GetCurrentThreadId())->Add();
            entry->AttachTab(tab.window, false, true);
        }
        tab.site = new BrowserSite(frame_, L"");
        tab.site->SetShellViewWindow(named ? tab.defView : nullptr);
        EXPECT_EQ(TheClassFactory.CreateInstance(nullptr, IID_IObjectWithSite,
                                                 reinterpret_cast<void**>(&tab.object)),
                  S_OK);
        EXPECT_EQ(tab.object->SetSite(static_cast<IWebBrowser2*>(tab.site)), S_OK);
        EXPECT_EQ(tab.site->AdvisedSinks(), 1);
        tabs_.push_back(tab);
        return tabs_.back();
    }
    void Navigate(Tab& tab, const std::wstring& location) {
        tab.site->SetLocation(location);
        tab.site->FireDocumentComplete();
    }
    // Each entry's location, oldest first.
    static std::vector<std::wstring> Locations() {
        std::vector<std::wstring> locations;
        if (FolderWindowRecord* record = FolderWindowMap.Find(GetCurrentThreadId())) {
            for (const FolderView& view : record->views) {
                locations.push_back(view.Location());
            }
        }
        return locations;
    }

    HWND frame_ = nullptr;
    std::deque<Tab> tabs_;  // a deque: a tab keeps its place as others are added
};

using Texts = std::vector<std::wstring>;

TEST_F(TabLocation, EachBrowserWritesItsOwnTabWhicheverIsNewest) {
    Tab& first = AddTab(true, true);
    Tab& second = AddTab(true, true);
    Tab& third = AddTab(true, true);
    Navigate(first, L"C:\\Users");
    EXPECT_EQ(Locations(), (Texts{L"C:\\Users", L"", L""}));
    Navigate(third, L"C:\\Windows");
    Navigate(second, L"::{26EE0668-A00A-44D7-9371-BEB064C98683}");
    EXPECT_EQ(Locations(),
              (Texts{L"C:\\Users", L"::{26EE0668-A00A-44D7-9371-BEB064C98683}", L"C:\\Windows"}));
    Navigate(first, L"C:\\");
    EXPECT_EQ(Locations(),
              (Texts{L"C:\\", L"::{26EE0668-A00A-44D7-9371-BEB064C98683}", L"C:\\Windows"}));
}

// A browser that names no shell view, or a view in a tab the thread does not know, writes the
// newest entry, as the only entry of a window with one tab.
TEST_F(TabLocation, ABrowserThatNamesNoKnownTabWritesTheNewestEntry) {
    const struct {
        const char* name;
        bool known;
        bool named;
    } cases[] = {{"no shell view", true, false}, {"a tab the thread does not know", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        tabs_.clear();
        SetUp();
        AddTab(true, true);
        AddTab(true, true);
        Tab& odd = AddTab(c.known, c.named);
        Navigate(odd, L"C:\\Odd");
        const Texts expected = c.known ? Texts{L"", L"", L"C:\\Odd"} : Texts{L"", L"C:\\Odd"};
        EXPECT_EQ(Locations(), expected);
    }
}

}  // namespace
