// The theme part detours: parts suppressed or reported black by class, part and state.
#include "paint/theme_parts.h"

#include "hook/hook_table.h"
#include "paint/detours.h"
#include "platform/black_brush.h"
#include "tracking/thread_registry.h"

#include <vssym32.h>

#include <cwchar>

namespace Frostvane {

namespace {

using ThemeClassNameFn = HRESULT(WINAPI*)(HTHEME theme, LPWSTR buffer, int capacity);

// uxtheme exports its class-name function under an ordinal only; it may be missing.
ThemeClassNameFn ClassNameFunction() noexcept {
    static const ThemeClassNameFn function =
        reinterpret_cast<ThemeClassNameFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"uxtheme"), MAKEINTRESOURCEA(74))));
    return function;
}

struct PartRule {
    const wchar_t* className;
    int partId;
    int stateId;
};

// Parts whose fill colour is reported black.
constexpr PartRule BlackFillParts[] = {
    {L"ItemsView", 0, 0},   {L"ExplorerStatusBar", 0, 0}, {L"ExplorerNavPane", 0, 0},
    {L"ReadingPane", 1, 0}, {L"ProperTree", 2, 0},
};

// Rebar bands that DrawThemeBackground leaves undrawn on every thread.
constexpr PartRule HiddenRebarParts[] = {{L"Rebar", 3, 0}, {L"Rebar", 6, 0}};

// Parts that DrawThemeBackgroundEx leaves undrawn on folder threads.
constexpr PartRule HiddenParts[] = {
    {L"Header", 1, 1}, {L"Header", 1, 4}, {L"Header", 0, 1},
    {L"Rebar", 3, 0},  {L"Rebar", 6, 0},  {L"PreviewPane", 1, 1},
};

// The part that DrawThemeBackgroundEx fills black on folder threads.
constexpr PartRule BlackPart = {L"CommandModule", 1, 0};

bool Matches(const PartRule& rule, const wchar_t* className, int partId, int stateId) noexcept {
    return rule.partId == partId && rule.stateId == stateId &&
           std::wcscmp(rule.className, className) == 0;
}

template <size_t N>
bool MatchesAny(const PartRule (&rules)[N], const wchar_t* className, int partId,
                int stateId) noexcept {
    for (const PartRule& rule : rules) {
        if (Matches(rule, className, partId, stateId)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadThemeClassName(HTHEME theme, wchar_t (&name)[ThemeClassNameCapacity + 1]) noexcept {
    for (wchar_t& c : name) {
        c = L'\0';
    }
    ThemeClassNameFn function = ClassNameFunction();
    if (!function) {
        return false;
    }
    if (FAILED(function(theme, name, ThemeClassNameCapacity))) {
        name[0] = L'\0';
        return false;
    }
    name[ThemeClassNameCapacity] = L'\0';  // at most 255 characters, whatever was written
    return true;
}

std::wstring GetThemeClassName(HTHEME theme) noexcept {
    wchar_t name[ThemeClassNameCapacity + 1];
    ReadThemeClassName(theme, name);
    try {
        return std::wstring(name);
    } catch (...) {
        return std::wstring();
    }
}

namespace Hook {

HRESULT WINAPI MyGetThemeColor(HTHEME theme, int partId, int stateId, int propertyId,
                               COLORREF* color) noexcept {
    const HRESULT result = Unhooked<HookGetThemeColor>()(theme, partId, stateId, propertyId, color);
    wchar_t className[ThemeClassNameCapacity + 1];
    ReadThemeClassName(theme, className);
    if (propertyId != TMT_FILLCOLOR || IsExcludedThread()) {
        return result;
    }
    // Reported black even when the theme itself had no colour to give.
    if (color && MatchesAny(BlackFillParts, className, partId, stateId)) {
        *color = RGB(0, 0, 0);
    }
    return result;
}

HRESULT WINAPI MyDrawThemeBackground(HTHEME theme, HDC dc, int partId, int stateId,
                                     const RECT* rect, const RECT* clip) noexcept {
    wchar_t className[ThemeClassNameCapacity + 1];
    ReadThemeClassName(theme, className);
    if (MatchesAny(HiddenRebarParts, className, partId, stateId) && !IsLeftAloneThread()) {
        return S_OK;
    }
    return Unhooked<HookDrawThemeBackground>()(theme, dc, partId, stateId, rect, clip);
}

HRESULT WINAPI MyDrawThemeBackgroundEx(HTHEME theme, HDC dc, int partId, int stateId,
                                       const RECT* rect, const DTBGOPTS* options) noexcept {
    wchar_t className[ThemeClassNameCapacity + 1];
    ReadThemeClassName(theme, className);
    if (!IsExcludedThread()) {
        if (MatchesAny(HiddenParts, className, partId, stateId)) {
            return S_OK;
        }
        if (Matches(BlackPart, className, partId, stateId)) {
            // Through the hooked FillRect, so the fill is seen like any other; options
            // such as a clip rectangle do not apply to it.
            FillRect(dc, rect, SolidBlackBrush());
            return S_OK;
        }
    }
    return Unhooked<HookDrawThemeBackgroundEx>()(theme, dc, partId, stateId, rect, options);
}

}  // namespace Hook

}  // namespace Frostvane
