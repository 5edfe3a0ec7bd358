// Theme parts and colours, by class, part and state, on tracked, untracked and Control
// Panel threads. Wine's theme has none of Explorer's classes: handles of classes it has are
// named as the class under test through the fidelity layer.
#include <windows.h>
#include <uxtheme.h>

#include <gtest/gtest.h>

#include <memory>

#include "paint/theme_parts.h"
#include "platform/black_brush.h"
#include "paint_support.h"

using namespace Frostvane;

namespace {

// Each table below runs once per kind. The colour and DrawThemeBackgroundEx tests expect their
// rules to act on Tracked alone; the DrawThemeBackground test expects them on all three.
enum class ThreadKind { Tracked, Untracked, ControlPanel };

// Puts the calling thread in the wanted state through the object it returns, so the caller must
// hold the result in a local while it makes its calls; a discarded result would be destroyed at
// once. Untracked constructs nothing and yields null, which is a normal result here and not a
// failure.
std::unique_ptr<FolderThread> Become(ThreadKind kind) {
    switch (kind) {
        case ThreadKind::Tracked:
            return std::make_unique<FolderThread>(L"C:\\Users\\Public");
        case ThreadKind::ControlPanel:
            // Any location that holds the Control Panel's namespace counts.
            return std::make_unique<FolderThread>(
                L"::{26EE0668-A00A-44D7-9371-BEB064C98683}\\0\\Appearance");
        case ThreadKind::Untracked:
            break;
    }
    return nullptr;
}

const char* Name(ThreadKind kind) {
    return kind == ThreadKind::Tracked     ? "tracked"
           : kind == ThreadKind::Untracked ? "untracked"
                                           : "Control Panel";
}

// Untracked comes after Tracked on purpose or not, but it has an effect: the loops destroy one
// kind's folder object before they make the next, so the untracked pass runs on a thread that has
// just been tracked.
constexpr ThreadKind kThreads[] = {ThreadKind::Tracked, ThreadKind::Untracked,
                                   ThreadKind::ControlPanel};

// One theme call to try. Class name, part and state must all match for a rule to act, and the name
// is compared with its case: "ItemsView" is a rule row and "itemsview" a near miss.
struct PartCall {
    const wchar_t* className;
    int part;
    int state;
    bool rule;  // a row of the table; otherwise a near miss
};

TEST(ThemeClassName, NamesOnlyWhatTheClassNameFunctionKnows) {
    NamedTheme named(L"Header", L"ItemsView");
    ASSERT_TRUE(named.get());
    EXPECT_EQ(GetThemeClassName(named.get()), L"ItemsView");
    HTHEME unnamed = OpenThemeData(nullptr, L"TreeView");
    ASSERT_TRUE(unnamed);
    // If both opens gave the same handle, it would rightly carry the name given above, so the
    // check for an unnamed handle only makes sense when they differ.
    if (unnamed != named.get()) {
        EXPECT_EQ(GetThemeClassName(unnamed), L"");
    }
    CloseThemeData(unnamed);
    EXPECT_EQ(GetThemeClassName(nullptr), L"");
}

TEST(ThemeColor, FillColoursOfChosenPartsAreReportedBlackOnFolderThreads) {
    // Near misses mostly change one thing from a rule row. ReadingPane 1/0 is a rule, for example,
    // while 0/0 has the wrong part and 1/1 the wrong state.
    const PartCall calls[] = {
        {L"ItemsView", 0, 0, true},       {L"ExplorerStatusBar", 0, 0, true},
        {L"ExplorerNavPane", 0, 0, true}, {L"ReadingPane", 1, 0, true},
        {L"ProperTree", 2, 0, true},      {L"ItemsView", 0, 1, false},
        {L"ItemsView", 1, 0, false},      {L"ReadingPane", 0, 0, false},
        {L"ReadingPane", 1, 1, false},    {L"ProperTree", 1, 0, false},
        {L"itemsview", 0, 0, false},      {L"ItemsViewX", 0, 0, false},
        {L"Header", 0, 0, false},
    };
    for (ThreadKind kind : kThreads) {
        auto folder = Become(kind);
        for (const PartCall& call : calls) {
            // The text colour is the control: it must come through unchanged even for a rule row
            // on a tracked thread.
            for (int property : {3802 /* TMT_FILLCOLOR */, 3803 /* TMT_TEXTCOLOR */}) {
                SCOPED_TRACE(testing::Message() << Name(kind) << " " << call.part << "/"
                                                << call.state << " " << property);
                NamedTheme theme(L"ListView", call.className);
                ASSERT_TRUE(theme.get());
                // Both variables start with the same value, so a call that fails without writing
                // leaves them equal and the comparison still holds. The value is not black, so a
                // black result must have been written by the call.
                COLORREF hooked = 0x00ABCDEF;
                COLORREF plain = 0x00ABCDEF;
                const HRESULT result =
                    ::GetThemeColor(theme.get(), call.part, call.state, property, &hooked);
                // The return value must match the unhooked one for rule rows too: a rule may
                // change the reported colour but not whether the call succeeds.
                EXPECT_EQ(result, Unhooked<HookGetThemeColor>()(theme.get(), call.part, call.state,
                                                                property, &plain));
                // Thirteen rows, two properties and three threads make 78 calls, of which only the
                // five rule rows asked for the fill colour on the tracked thread must give black.
                if (call.rule && property == 3802 && kind == ThreadKind::Tracked) {
                    EXPECT_EQ(hooked, RGB(0, 0, 0));
                } else {
                    EXPECT_EQ(hooked, plain);
                }
            }
        }
    }
}

// Counts the calls that reach the unhooked function of a row.
int backgroundCalls = 0;
// The counting functions call through these pointers, so a test must store the original right
// after it installs the fake and before it draws anything; until then they are null.
void* originalBackground = nullptr;
void* originalBackgroundEx = nullptr;

// Passes the call on after counting it, so rows that reach it still draw and their pixels can be
// compared.
HRESULT WINAPI CountingBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect,
                                  const RECT* clip) {
    ++backgroundCalls;
    return reinterpret_cast<decltype(&DrawThemeBackground)>(originalBackground)(theme, dc, part,
                                                                                state, rect, clip);
}

HRESULT WINAPI CountingBackgroundEx(HTHEME theme, HDC dc, int part, int state, const RECT* rect,
                                    const DTBGOPTS* options) {
    ++backgroundCalls;
    return reinterpret_cast<decltype(&DrawThemeBackgroundEx)>(originalBackgroundEx)(
        theme, dc, part, state, rect, options);
}

// Differs from black, so both an untouched pixel and a black fill can be recognised.
constexpr uint32_t kBackground = 0x00808080;

TEST(ThemeBackgroundEx, ChosenPartsDrawNothingOrBlackOnFolderThreads) {
    FakeUnhooked counting(HookDrawThemeBackgroundEx, reinterpret_cast<void*>(CountingBackgroundEx));
    originalBackgroundEx = counting.original();
    const PartCall calls[] = {
        {L"Header", 1, 1, true},        {L"Header", 1, 4, true},
        {L"Header", 0, 1, true},        {L"Rebar", 3, 0, true},
        {L"Rebar", 6, 0, true},         {L"PreviewPane", 1, 1, true},
        {L"CommandModule", 1, 0, true}, {L"Header", 1, 2, false},
        {L"Header", 0, 0, false},       {L"Rebar", 3, 1, false},
        {L"PreviewPane", 1, 0, false},  {L"CommandModule", 1, 1, false},
        {L"header", 1, 1, false},       {L"CommandModule", 0, 0, false},
    };
    // Leaves a margin of 4 pixels on each side of the 40 by 28 bitmap, so drawing outside the
    // rectangle shows up as well.
    const RECT rect{4, 4, 36, 24};
    for (ThreadKind kind : kThreads) {
        auto folder = Become(kind);
        for (const PartCall& call : calls) {
            SCOPED_TRACE(testing::Message() << Name(kind) << " " << call.part << "/" << call.state);
            // The handle is a real Header theme whatever name it is given, so the rows differ only
            // in what the hook sees as the class.
            NamedTheme theme(L"Header", call.className);
            ASSERT_TRUE(theme.get());
            Dib hooked(40, 28, kBackground);
            Dib plain(40, 28, kBackground);
            backgroundCalls = 0;
            const HRESULT result = ::DrawThemeBackgroundEx(theme.get(), hooked.dc(), call.part,
                                                           call.state, &rect, nullptr);
            // Taken before the comparison call further down, which uses the unhooked function too
            // and could raise the counter again.
            const int reached = backgroundCalls;
            if (call.rule && kind == ThreadKind::Tracked) {
                EXPECT_EQ(result, S_OK);
                EXPECT_EQ(reached, 0);
                // CommandModule is the one rule here that fills; the others must leave the bitmap
                // untouched. With CommandModule 1/0, pixel (4,4) turns black and (3,4) keeps the
                // background; with Header 1/1 both keep it.
                const bool black = wcscmp(call.className, L"CommandModule") == 0;
                for (int y = 0; y < hooked.height(); ++y) {
                    for (int x = 0; x < hooked.width(); ++x) {
                        const uint32_t expected =
                            black && Inside(rect, x, y) ? 0x00000000 : kBackground;
                        ASSERT_EQ(hooked.At(x, y), expected) << x << "," << y;
                    }
                }
            } else {
                // Exactly one call: none would mean a near miss was suppressed, two that it was
                // drawn twice.
                EXPECT_EQ(reached, 1);
                EXPECT_EQ(result,
                          Unhooked<HookDrawThemeBackgroundEx>()(theme.get(), plain.dc(), call.part,
                                                                call.state, &rect, nullptr));
                EXPECT_EQ(DifferingPixels(hooked, plain), 0);
            }
        }
    }
}

// Guards the test above against passing for nothing: if this header item drew no pixels anyway, an
// untouched bitmap would not prove that the hook suppressed it.
TEST(ThemeBackgroundEx, SuppressedHeaderWouldOtherwiseHaveDrawn) {
    NamedTheme theme(L"Header", L"Header");
    Dib plain(40, 28, kBackground);
    const RECT rect{4, 4, 36, 24};
    ASSERT_EQ(DrawThemeBackgroundEx(theme.get(), plain.dc(), 1, 1, &rect, nullptr), S_OK);
    int drawn = 0;
    for (uint32_t pixel : plain.Pixels()) {
        drawn += pixel != kBackground;
    }
    EXPECT_GT(drawn, 0);  // on an untracked thread: Wine's own header item
}

TEST(ThemeBackground, RebarBandsDrawNothingOnEveryThread) {
    FakeUnhooked counting(HookDrawThemeBackground, reinterpret_cast<void*>(CountingBackground));
    originalBackground = counting.original();
    // The last row is a Rebar handle named Header, which shows that the given name decides and not
    // the class the handle was opened with.
    const PartCall calls[] = {
        {L"Rebar", 3, 0, true},   {L"Rebar", 6, 0, true},  {L"Rebar", 3, 1, false},
        {L"Rebar", 6, 1, false},  {L"Rebar", 4, 0, false}, {L"rebar", 3, 0, false},
        {L"Header", 3, 0, false},
    };
    const RECT rect{4, 4, 36, 24};
    for (ThreadKind kind : kThreads) {
        auto folder = Become(kind);
        for (const PartCall& call : calls) {
            SCOPED_TRACE(testing::Message() << Name(kind) << " " << call.part << "/" << call.state);
            NamedTheme theme(L"Rebar", call.className);
            ASSERT_TRUE(theme.get());
            Dib hooked(40, 28, kBackground);
            Dib plain(40, 28, kBackground);
            backgroundCalls = 0;
            const HRESULT result = ::DrawThemeBackground(theme.get(), hooked.dc(), call.part,
                                                         call.state, &rect, nullptr);
            // No thread kind in this condition, unlike the two tests before: the same Rebar parts
            // are suppressed here even on untracked and Control Panel threads.
            if (call.rule) {
                EXPECT_EQ(result, S_OK);
                EXPECT_EQ(backgroundCalls, 0);
                for (uint32_t pixel : hooked.Pixels()) {
                    ASSERT_EQ(pixel, kBackground);
                }
            } else {
                // Checked before the comparison call below, which may count as well; the reset at
                // the top of each row clears what that call adds.
                EXPECT_EQ(backgroundCalls, 1);
                EXPECT_EQ(result,
                          Unhooked<HookDrawThemeBackground>()(theme.get(), plain.dc(), call.part,
                                                              call.state, &rect, nullptr));
                EXPECT_EQ(DifferingPixels(hooked, plain), 0);
            }
        }
    }
}

// Before anything has made the process's black brush (no settings loaded yet), the
// CommandModule part is still filled black. Only the first use of the brush in a process
// shows this: the test runs in a process of its own (ctest's paint_no_black_brush_yet).
TEST(NoBlackBrushYet, TheCommandModulePartIsFilledBlack) {
    // Once the brush exists the starting condition is gone, so the test skips instead of passing
    // without having tested anything.
    if (BlackBrush.load()) {
        GTEST_SKIP() << "this process has made its black brush already";
    }
    // The CommandModule rule of DrawThemeBackgroundEx needs a tracked thread, so this object must
    // live through the draw.
    FolderThread folder;
    NamedTheme theme(L"Header", L"CommandModule");
    ASSERT_TRUE(theme.get());
    const RECT rect{4, 4, 36, 24};
    Dib dib(40, 28, kBackground);
    EXPECT_EQ(DrawThemeBackgroundEx(theme.get(), dib.dc(), 1, 0, &rect, nullptr), S_OK);
    for (int y = 0; y < dib.height(); ++y) {
        for (int x = 0; x < dib.width(); ++x) {
            ASSERT_EQ(dib.At(x, y), Inside(rect, x, y) ? 0x00000000u : kBackground)
                << x << "," << y;
        }
    }
    // The brush was null at the start, so finding it set here shows that it was made and stored in
    // the course of this test.
    EXPECT_NE(BlackBrush.load(), nullptr);
}

}  // namespace
