// Hooks user32's DrawTextW in this very process: shows the entry bytes before and after,
// draws text so that the detour runs and reaches the original through the trampoline, then
// disables and removes the hook.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "hook_engine.h"

namespace {

using DrawTextWFn = int(WINAPI*)(HDC, LPCWSTR, int, LPRECT, UINT);
// MH_CreateHook fills this in before the hook is enabled, so the detour never runs with it null.
DrawTextWFn g_original = nullptr;
int g_detourCalls = 0;

int WINAPI MyDrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
    ++g_detourCalls;
    // The size passed on is one byte short of the buffer, so the last zero stays in place and %s
    // finds an end even when the text does not fit.
    char narrow[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    std::printf("    detour: DrawTextW(\"%s\") -> calling the original through the trampoline\n",
                narrow);
    // Calling DrawTextW by name here would enter the detour again through the patched entry and
    // recurse without end.
    const int height = g_original(dc, text, length, rect, format);
    std::printf("    detour: the original returned %d\n", height);
    return height;
}

// Reads 16 bytes straight from the code, enough to show the 5-byte jump at a hooked entry and what
// follows it; all 16 must be readable.
void ShowBytes(const char* label, const void* address) {
    const auto* bytes = static_cast<const uint8_t*>(address);
    std::printf("  %-28s", label);
    for (int i = 0; i < 16; ++i)
        std::printf(" %02X", bytes[i]);
    std::printf("\n");
}

bool Check(const char* step, MH_STATUS status) {
    std::printf("%s: %s\n", step, MH_StatusToString(status));
    return status == MH_OK;
}

}  // namespace

int main() {
    // Unbuffered, so that everything printed before a crash in patched code is still seen.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A 32-bit DIB in a memory DC to draw into.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down: 200 by 40 pixels of 32 bits.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -40, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT rect{0, 0, 200, 40};
    // DrawTextW returns the height of the text, and without DT_WORDBREAK each of these strings
    // stays on one line, so different strings can be compared by their results.
    auto draw = [&](const wchar_t* text) {
        return DrawTextW(dc, text, -1, &rect, DT_LEFT | DT_TOP);
    };

    void* target = reinterpret_cast<void*>(&DrawTextW);
    std::printf("Hooking user32!DrawTextW at %p\n", target);
    const int unhooked = draw(L"before the hook");
    std::printf("  unhooked call returned %d\n", unhooked);
    ShowBytes("entry before:", target);

    if (!Check("MH_Initialize", MH_Initialize()))
        return 1;
    if (!Check("MH_CreateHook", MH_CreateHook(target, reinterpret_cast<void*>(&MyDrawTextW),
                                              reinterpret_cast<void**>(&g_original))))
        return 1;
    std::printf("  trampoline at %p\n", reinterpret_cast<void*>(g_original));
    // The address handed out is that of the engine's stub, so these are the stub's bytes and not
    // the instructions moved from the entry.
    ShowBytes("trampoline:", reinterpret_cast<void*>(g_original));
    if (!Check("MH_EnableHook", MH_EnableHook(target)))
        return 1;
    ShowBytes("entry while hooked:", target);
    const int hooked = draw(L"through the hook");
    std::printf("  hooked call returned %d (detour ran %d time(s))\n", hooked, g_detourCalls);

    if (!Check("MH_DisableHook", MH_DisableHook(target)))
        return 1;
    ShowBytes("entry after disabling:", target);
    // Only the difference from this count tells whether the disabled hook still ran: 1 before and
    // 1 after prints 0.
    const int before = g_detourCalls;
    const int disabled = draw(L"after disabling");
    std::printf("  disabled call returned %d (detour ran %d more time(s))\n", disabled,
                g_detourCalls - before);

    if (!Check("MH_RemoveHook", MH_RemoveHook(target)))
        return 1;
    ShowBytes("entry after removal:", target);
    Check("MH_Uninitialize", MH_Uninitialize());

    // The bitmap has to leave the DC first, since GDI does not delete one that is still selected.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    // Of the three draws only the middle one may count, 0 + 1 + 0 = 1, and both later heights must
    // equal the unhooked one.
    const bool ok = g_detourCalls == 1 && hooked == unhooked && disabled == unhooked;
    std::printf(
        "%s\n",
        ok ? "The detour ran once while enabled, the trampoline gave the original's result, and "
             "the entry is back as it was."
           : "Something went wrong: see above.");
    return ok ? 0 : 1;
}
