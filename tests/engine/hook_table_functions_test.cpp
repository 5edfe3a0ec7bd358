// The fifteen functions that the program hooks, hooked one at a time in a process with a real
// window and DC: detour while enabled, the original's result through the trampoline, the
// original path once disabled, and the entry bytes exactly as before once removed.
#include <windows.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "code_buffer.h"
#include "dib.h"
#include "hook_engine.h"

using engine_test::EntryBytes;

namespace {

// A detour with exactly the signature of the function it replaces, counting its calls.
template <int Index, typename Fn>
struct Probe;
// The primary template is only declared, so Probe works for plain function types alone: this
// specialization splits the type into R and Args. Index makes each instantiation a separate class
// with its own statics, so two functions with the same signature would still not share a
// trampoline or a counter.
template <int Index, typename R, typename... Args>
struct Probe<Index, R(Args...)> {
    // Filled by MH_CreateHook through FunctionCase::trampoline. It has to be set before the hook
    // is enabled, because Detour calls through it without a check.
    static inline void* trampoline = nullptr;
    // The tests set this to zero just before each call they measure, so calls made while creating
    // hooks or scenes do not count.
    static inline int calls = 0;
    static R WINAPI Detour(Args... args) noexcept {
        ++calls;
        // Calling the function by its own name here would enter the hook again and recurse without
        // end. The result is passed back unchanged, which is why hooked and unhooked values can be
        // compared for equality.
        return reinterpret_cast<R(WINAPI*)(Args...)>(trampoline)(args...);
    }
};

// It does no painting of its own; the paint cases create their update region themselves with
// InvalidateRect.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window, a 32-bit DIB selected into a memory DC, and a theme handle.
struct Scene {
    HWND window = nullptr;
    static constexpr int Size = 64;
    // Must stay declared before dc: members are initialised in declaration order, and dc is taken
    // from the surface.
    Dib surface{Size, Size};
    HDC dc = surface.dc();
    HTHEME theme = nullptr;

    Scene() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"EngineHookTableTest";
        // The class is not unregistered, so for a second Scene in the same process this call fails
        // and the window uses the first registration. The result is therefore not checked; a
        // missing window shows up as a null handle instead.
        RegisterClassW(&windowClass);
        window =
            CreateWindowExW(0, L"EngineHookTableTest", L"hooks", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            0, 0, 200, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Null when no theme data is available, for example with visual styles turned off. The
        // parameterized test stops on that before it hooks anything.
        theme = OpenThemeData(window, L"Header");
    }
    ~Scene() {
        if (theme) {
            CloseThemeData(theme);
        }
        DestroyWindow(window);
    }

    // Drawing cases start from the same white pixels, so their checksum depends on what the call
    // drew and not on what an earlier call left behind.
    void Clear() { surface.Fill(0x00FFFFFF); }
    // The DIB's content, folded into one number.
    uint64_t Checksum() const {
        // Multiplying after each xor makes the position of a pixel matter, not just its value. The
        // unsigned arithmetic wraps modulo 2^64, which is well defined.
        uint64_t sum = 1469598103934665603ull;
        for (uint32_t pixel : surface.Pixels()) {
            sum = (sum ^ pixel) * 1099511628211ull;
        }
        return sum;
    }
};

// One row of the table, with the signature erased so that different functions fit in one vector.
// The detour, trampoline and calls pointers refer to statics of one Probe, so they outlive the
// row, and every call of Cases() yields the same ones.
struct FunctionCase {
    const char* name;
    void* target;
    void* detour;
    void** trampoline;
    int* calls;
    // Calls the function once; the value must be the same hooked and unhooked.
    std::function<uint64_t(Scene&)> call;
};

// Fn is deduced from the pointer, while Index is given by hand and must differ between rows: equal
// indexes with equal signatures would share one trampoline and one counter.
template <int Index, typename Fn>
FunctionCase Case(const char* name, Fn* function, std::function<uint64_t(Scene&)> call) {
    using P = Probe<Index, Fn>;
    return FunctionCase{name,
                        reinterpret_cast<void*>(function),
                        reinterpret_cast<void*>(&P::Detour),
                        &P::trampoline,
                        &P::calls,
                        std::move(call)};
}

RECT Rect(int left, int top, int right, int bottom) {
    return RECT{left, top, right, bottom};
}

// The position of a row is the parameter of HookTableFunction, so the number of rows and the range
// given at the instantiation must agree.
std::vector<FunctionCase> Cases() {
    using DrawThemeBackgroundExFn = decltype(DrawThemeBackgroundEx);
    // Looked up at run time; decltype above uses only the declaration and needs no import.
    // GetModuleHandleW does not load the DLL, it finds one that is already loaded. A missing
    // export gives null, which the parameterized test checks as c.target.
    auto* drawThemeBackgroundEx =
        reinterpret_cast<DrawThemeBackgroundExFn*>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"uxtheme.dll"), "DrawThemeBackgroundEx")));
    return {
        Case<0>("CreateWindowExW", &CreateWindowExW,
                [](Scene& s) -> uint64_t {
                    HWND child = CreateWindowExW(0, L"STATIC", L"child", WS_CHILD, 1, 2, 30, 40,
                                                 s.window, nullptr, nullptr, nullptr);
                    RECT r{};
                    GetWindowRect(child, &r);
                    // The handle differs from call to call, so only its presence and the size are
                    // compared: a 30 by 40 child gives 1000000 + 30 * 1000 + 40 = 1030040.
                    const uint64_t value = (child != nullptr) * 1000000 +
                                           (r.right - r.left) * 1000 + (r.bottom - r.top);
                    DestroyWindow(child);
                    return value;
                }),
        Case<1>("DestroyWindow", &DestroyWindow,
                [](Scene& s) -> uint64_t {
                    HWND child = CreateWindowExW(0, L"STATIC", L"child", WS_CHILD, 0, 0, 10, 10,
                                                 s.window, nullptr, nullptr, nullptr);
                    const BOOL destroyed = DestroyWindow(child);
                    // A successful call that returns 1 and leaves no window behind gives 1 * 10 +
                    // 0 = 10.
                    return destroyed * 10 + IsWindow(child);
                }),
        Case<2>("BeginPaint", &BeginPaint,
                [](Scene& s) -> uint64_t {
                    InvalidateRect(s.window, nullptr, FALSE);
                    PAINTSTRUCT ps{};
                    HDC dc = BeginPaint(s.window, &ps);
                    // A valid DC that is also stored in the PAINTSTRUCT gives 11. EndPaint must
                    // follow, since each BeginPaint needs its match.
                    const uint64_t value = (dc != nullptr) * 10 + (ps.hdc == dc);
                    EndPaint(s.window, &ps);
                    return value;
                }),
        Case<3>("EndPaint", &EndPaint,
                [](Scene& s) -> uint64_t {
                    InvalidateRect(s.window, nullptr, FALSE);
                    PAINTSTRUCT ps{};
                    BeginPaint(s.window, &ps);
                    const BOOL ended = EndPaint(s.window, &ps);
                    // BeginPaint has already validated the window, so no update region should
                    // remain: 1 * 10 + 0 = 10.
                    return ended * 10 + (GetUpdateRect(s.window, nullptr, FALSE) ? 1 : 0);
                }),
        Case<4>("FillRect", &FillRect,
                [](Scene& s) -> uint64_t {
                    s.Clear();
                    HBRUSH brush = CreateSolidBrush(RGB(200, 10, 20));
                    const RECT r = Rect(4, 4, 20, 30);
                    const int filled = FillRect(s.dc, &r, brush);
                    DeleteObject(brush);
                    // Folding the return value into the checksum lets one number reveal a change
                    // in either the pixels or the result. The other drawing cases do the same.
                    return s.Checksum() ^ filled;
                }),
        Case<5>("DrawTextW", &DrawTextW,
                [](Scene& s) -> uint64_t {
                    s.Clear();
                    RECT r = Rect(0, 0, 64, 64);
                    // Glyph pixels depend on the machine's fonts and settings, so no fixed
                    // checksum is written down; the unhooked call in the same process is the
                    // reference.
                    const int height = DrawTextW(s.dc, L"Wg", -1, &r, DT_LEFT | DT_TOP);
                    return s.Checksum() ^ height;
                }),
        Case<6>("DrawTextExW", &DrawTextExW,
                [](Scene& s) -> uint64_t {
                    s.Clear();
                    RECT r = Rect(0, 0, 64, 64);
                    // DrawTextExW takes a non-const string, which some flags let it modify, so it
                    // gets an array and not a literal.
                    wchar_t text[] = L"Wg";
                    const int height = DrawTextExW(s.dc, text, -1, &r, DT_LEFT | DT_TOP, nullptr);
                    return s.Checksum() ^ height;
                }),
        Case<7>("ExtTextOutW", &ExtTextOutW,
                [](Scene& s) -> uint64_t {
                    s.Clear();
                    const BOOL drawn = ExtTextOutW(s.dc, 2, 2, 0, nullptr, L"Wg", 2, nullptr);
                    return s.Checksum() ^ drawn;
                }),
        Case<8>("CreateCompatibleDC", &CreateCompatibleDC,
                [](Scene& s) -> uint64_t {
                    HDC dc = CreateCompatibleDC(s.dc);
                    // Again the handle itself is left out; a DC reporting 32 bits per pixel would
                    // give 10 + 32 = 42.
                    const uint64_t value = (dc != nullptr) * 10 + GetDeviceCaps(dc, BITSPIXEL);
                    DeleteDC(dc);
                    return value;
                }),
        Case<9>("GetThemeColor", &GetThemeColor,
                [](Scene& s) -> uint64_t {
                    COLORREF color = 0x12345678;
                    const HRESULT hr =
                        GetThemeColor(s.theme, HP_HEADERITEM, HIS_NORMAL, TMT_TEXTCOLOR, &color);
                    // The HRESULT fills the upper 32 bits and the colour the lower 32. A failure
                    // code is not rejected here: it only has to be the same with and without the
                    // hook.
                    return (static_cast<uint64_t>(static_cast<uint32_t>(hr)) << 32) | color;
                }),
        Case<10>("DrawThemeText", &DrawThemeText,
                 [](Scene& s) -> uint64_t {
                     s.Clear();
                     RECT r = Rect(0, 0, 64, 64);
                     const HRESULT hr = DrawThemeText(s.theme, s.dc, HP_HEADERITEM, HIS_NORMAL,
                                                      L"Wg", -1, DT_LEFT, 0, &r);
                     return s.Checksum() ^ static_cast<uint32_t>(hr);
                 }),
        Case<11>("DrawThemeTextEx", &DrawThemeTextEx,
                 [](Scene& s) -> uint64_t {
                     s.Clear();
                     RECT r = Rect(0, 0, 64, 64);
                     DTTOPTS options{};
                     // The structure must carry its size. dwFlags stays zero, so no optional field
                     // takes effect.
                     options.dwSize = sizeof(options);
                     const HRESULT hr = DrawThemeTextEx(s.theme, s.dc, HP_HEADERITEM, HIS_NORMAL,
                                                        L"Wg", -1, DT_LEFT, &r, &options);
                     return s.Checksum() ^ static_cast<uint32_t>(hr);
                 }),
        Case<12>("DrawThemeBackground", &DrawThemeBackground,
                 [](Scene& s) -> uint64_t {
                     s.Clear();
                     const RECT r = Rect(0, 0, 40, 20);
                     const HRESULT hr =
                         DrawThemeBackground(s.theme, s.dc, HP_HEADERITEM, HIS_HOT, &r, nullptr);
                     return s.Checksum() ^ static_cast<uint32_t>(hr);
                 }),
        Case<13>("DrawThemeBackgroundEx", drawThemeBackgroundEx,
                 [drawThemeBackgroundEx](Scene& s) -> uint64_t {
                     s.Clear();
                     const RECT r = Rect(0, 0, 40, 20);
                     const HRESULT hr = drawThemeBackgroundEx(s.theme, s.dc, HP_HEADERITEM,
                                                              HIS_PRESSED, &r, nullptr);
                     return s.Checksum() ^ static_cast<uint32_t>(hr);
                 }),
        Case<14>("PatBlt", &PatBlt,
                 [](Scene& s) -> uint64_t {
                     s.Clear();
                     HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
                     HGDIOBJ old = SelectObject(s.dc, brush);
                     const BOOL done = PatBlt(s.dc, 3, 5, 20, 9, PATCOPY);
                     // The brush has to leave the DC before DeleteObject, because a GDI object
                     // should not be deleted while it is selected.
                     SelectObject(s.dc, old);
                     DeleteObject(brush);
                     return s.Checksum() ^ done;
                 }),
    };
}

class HookTableFunction : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    // Runs even when an ASSERT ends the test body early, so the engine is shut down before the
    // next test initialises it.
    void TearDown() override { EXPECT_EQ(MH_Uninitialize(), MH_OK); }
};

TEST_P(HookTableFunction, DetourTrampolineDisableRemove) {
    Scene scene;
    ASSERT_NE(scene.window, nullptr);
    ASSERT_NE(scene.theme, nullptr);
    const FunctionCase c = Cases()[GetParam()];
    ASSERT_NE(c.target, nullptr);
    // The reference value and the entry bytes must both be taken before the hook exists.
    const uint64_t unhooked = c.call(scene);
    const auto before = EntryBytes(c.target);

    ASSERT_EQ(MH_CreateHook(c.target, c.detour, c.trampoline), MH_OK);
    ASSERT_NE(*c.trampoline, nullptr);
    ASSERT_EQ(MH_EnableHook(c.target), MH_OK);
    EXPECT_NE(EntryBytes(c.target), before);
    *c.calls = 0;
    EXPECT_EQ(c.call(scene), unhooked) << "through the detour and the trampoline";
    // At least one call, not exactly one: Windows may also enter the function on its own while it
    // serves the case.
    EXPECT_GT(*c.calls, 0) << "the detour ran";

    ASSERT_EQ(MH_DisableHook(c.target), MH_OK);
    *c.calls = 0;
    EXPECT_EQ(c.call(scene), unhooked);
    EXPECT_EQ(*c.calls, 0) << "disabled: the original path";
    EXPECT_EQ(EntryBytes(c.target), before);

    // Enabled again so that removal is tested on an active hook, without a disable first.
    ASSERT_EQ(MH_EnableHook(c.target), MH_OK);
    ASSERT_EQ(MH_RemoveHook(c.target), MH_OK);
    EXPECT_EQ(EntryBytes(c.target), before) << "removal restores the entry exactly";
    *c.calls = 0;
    EXPECT_EQ(c.call(scene), unhooked);
    EXPECT_EQ(*c.calls, 0);
}

// The end is exclusive, giving 0 to 14. It must follow the size of Cases(), since the index is
// used without a bounds check.
INSTANTIATE_TEST_SUITE_P(Fifteen, HookTableFunction, ::testing::Range<size_t>(0, 15),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Cases()[info.param].name);
                         });

// All fifteen at once, as the program installs them: one MH_EnableHook(MH_ALL_HOOKS).
TEST(HookTableFunctions, AllFifteenEnabledAtOnce) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    Scene scene;
    std::vector<FunctionCase> cases = Cases();
    std::vector<uint64_t> unhooked;
    for (FunctionCase& c : cases) {
        // Taking references in the same loop works because a created hook stays inactive until it
        // is enabled, so hooks made for earlier rows do not affect later ones.
        unhooked.push_back(c.call(scene));
        ASSERT_EQ(MH_CreateHook(c.target, c.detour, c.trampoline), MH_OK) << c.name;
    }
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    for (size_t i = 0; i < cases.size(); ++i) {
        *cases[i].calls = 0;
        // With every hook active, helper calls inside a case pass through other detours too: the
        // DestroyWindow case also goes through the one for CreateWindowExW. Only the counter of
        // row i is reset and checked.
        EXPECT_EQ(cases[i].call(scene), unhooked[i]) << cases[i].name;
        EXPECT_GT(*cases[i].calls, 0) << cases[i].name;
    }
    ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
    for (size_t i = 0; i < cases.size(); ++i) {
        *cases[i].calls = 0;
        EXPECT_EQ(cases[i].call(scene), unhooked[i]) << cases[i].name;
        EXPECT_EQ(*cases[i].calls, 0) << cases[i].name;
    }
    // The hooks are only disabled at this point, not removed one by one. The scene is destroyed
    // after this call, at the end of the body.
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

}  // namespace
