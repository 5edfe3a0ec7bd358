// The text services draw their own text (composition strings, candidate lists) with
// ExtTextOutW; the redirection leaves every call made from inside their module alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "paint/text_services_caller.h"
#include "paint_support.h"

using namespace Frostvane;

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 40;
constexpr uint32_t kBackground = 0x00C0C0C0;  // grey, alpha 0

void PrepareText(HDC dc) {
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, RGB(0x20, 0x40, 0x80));
    SetBkMode(dc, TRANSPARENT);
}

int PixelsWithAlpha(const Dib& dib) {
    int count = 0;
    for (uint32_t pixel : dib.Pixels()) {
        count += (pixel >> 24) != 0;
    }
    return count;
}

// The tests' own msctf.dll (or its peer of another name), beside this program, loaded by its
// full path.
class TextServicesModule {
public:
    explicit TextServicesModule(const wchar_t* name = L"msctf.dll") {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path, length);
        file.erase(file.find_last_of(L'\\') + 1);
        file += name;
        module_ = LoadLibraryW(file.c_str());
        if (module_) {
            draw_ = reinterpret_cast<Draw>(
                reinterpret_cast<void*>(GetProcAddress(module_, "TextServicesExtTextOut")));
        }
    }
    ~TextServicesModule() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    TextServicesModule(const TextServicesModule&) = delete;
    TextServicesModule& operator=(const TextServicesModule&) = delete;

    HMODULE module() const { return module_; }
    using Draw = BOOL(WINAPI*)(HDC dc, int x, int y, LPCWSTR text, UINT count);
    Draw draw() const { return draw_; }

private:
    HMODULE module_ = nullptr;
    Draw draw_ = nullptr;
};

TEST(TextServices, ExtTextOutFromInsideTheirModulePassesThrough) {
    TextServicesModule services;
    ASSERT_TRUE(services.module());
    ASSERT_TRUE(services.draw());
    // The module the detour compares its callers with is this one, not Wine's own.
    ASSERT_EQ(GetModuleHandleW(L"msctf.dll"), services.module());

    Dib fromServices(kWidth, kHeight, kBackground);
    Dib plain(kWidth, kHeight, kBackground);
    Dib fromTests(kWidth, kHeight, kBackground);
    PrepareText(fromServices.dc());
    PrepareText(plain.dc());
    PrepareText(fromTests.dc());
    EXPECT_EQ(services.draw()(fromServices.dc(), 12, 9, L"Frost", 5),
              Unhooked<HookExtTextOutW>()(plain.dc(), 12, 9, 0, nullptr, L"Frost", 5, nullptr));
    EXPECT_EQ(DifferingPixels(fromServices, plain), 0);
    EXPECT_EQ(PixelsWithAlpha(fromServices), 0);

    // The same call from the tests' own code on this thread is redirected: its glyphs have
    // alpha. So the module alone made the difference.
    EXPECT_TRUE(::ExtTextOutW(fromTests.dc(), 12, 9, 0, nullptr, L"Frost", 5, nullptr));
    EXPECT_GT(PixelsWithAlpha(fromTests), 10);
}

// Redirected calls give the glyphs alpha; the text services' own calls draw what the unhooked
// call draws.
bool DrawsLikeTheTextServices(const TextServicesModule& module) {
    Dib drawn(kWidth, kHeight, kBackground);
    Dib plain(kWidth, kHeight, kBackground);
    PrepareText(drawn.dc());
    PrepareText(plain.dc());
    module.draw()(drawn.dc(), 12, 9, L"Frost", 5);
    Unhooked<HookExtTextOutW>()(plain.dc(), 12, 9, 0, nullptr, L"Frost", 5, nullptr);
    return DifferingPixels(drawn, plain) == 0 && PixelsWithAlpha(drawn) == 0;
}

// A module told apart is remembered, with the loader telling of every unload: another module
// loaded at the same base afterwards is looked at afresh, either way round.
TEST(TextServices, AModuleLoadedWhereAnotherWasIsToldApartAfresh) {
    WatchUnloads();
    for (bool servicesFirst : {true, false}) {
        SCOPED_TRACE(servicesFirst ? "the text services, then their peer"
                                   : "the peer, then the text services");
        const wchar_t* first = servicesFirst ? L"msctf.dll" : L"textpeer.dll";
        const wchar_t* second = servicesFirst ? L"textpeer.dll" : L"msctf.dll";
        HMODULE base = nullptr;
        {
            TextServicesModule module(first);
            ASSERT_TRUE(module.draw());
            base = module.module();
            EXPECT_EQ(DrawsLikeTheTextServices(module), servicesFirst);
            EXPECT_EQ(DrawsLikeTheTextServices(module), servicesFirst);  // now remembered
        }
        TextServicesModule module(second);
        ASSERT_TRUE(module.draw());
        ASSERT_EQ(module.module(), base) << "the loader put the second module elsewhere";
        EXPECT_EQ(DrawsLikeTheTextServices(module), !servicesFirst);
    }
}

}  // namespace
