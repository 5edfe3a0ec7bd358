// The fifteen functions that Frostvane hooks, by module and export name in install order, and
// a walk along the jumps at a function's entry: for test programs and demos that check from
// outside the DLL what its hooks did.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace hooked_functions {

struct HookedFunction {
    const wchar_t* module;
    const char* name;
};

inline constexpr HookedFunction HookedFunctions[15] = {
    {L"user32.dll", "CreateWindowExW"},
    {L"user32.dll", "DestroyWindow"},
    {L"user32.dll", "BeginPaint"},
    {L"user32.dll", "EndPaint"},
    {L"user32.dll", "FillRect"},
    {L"user32.dll", "DrawTextW"},
    {L"user32.dll", "DrawTextExW"},
    {L"gdi32.dll", "ExtTextOutW"},
    {L"gdi32.dll", "CreateCompatibleDC"},
    {L"uxtheme.dll", "GetThemeColor"},
    {L"uxtheme.dll", "DrawThemeText"},
    {L"uxtheme.dll", "DrawThemeTextEx"},
    {L"uxtheme.dll", "DrawThemeBackground"},
    {L"uxtheme.dll", "DrawThemeBackgroundEx"},
    {L"gdi32.dll", "PatBlt"},
};

// The function as every module of the process reaches it through its export.
inline void* HookedFunctionAddress(int index) {
    HMODULE module = LoadLibraryW(HookedFunctions[index].module);
    return module ? reinterpret_cast<void*>(GetProcAddress(module, HookedFunctions[index].name))
                  : nullptr;
}

// Whether a function entry's chain of jumps passes into [begin, end): follows E9 rel32,
// EB rel8, FF 25 [rip+disp32] and "mov rax, imm64; jmp rax" for a few hops.
inline bool JumpChainEntersRange(const void* entry, const void* begin, const void* end,
                                 int hops = 6) {
    const auto* code = static_cast<const uint8_t*>(entry);
    const auto inside = [&](const uint8_t* at) {
        return at >= static_cast<const uint8_t*>(begin) && at < static_cast<const uint8_t*>(end);
    };
    for (int i = 0; i < hops && !inside(code); ++i) {
        if (code[0] == 0xE9) {
            int32_t rel;
            std::memcpy(&rel, code + 1, 4);
            code = code + 5 + rel;
        } else if (code[0] == 0xEB) {
            code = code + 2 + static_cast<int8_t>(code[1]);
        } else if (code[0] == 0xFF && code[1] == 0x25) {
            int32_t rel;
            std::memcpy(&rel, code + 2, 4);
            std::memcpy(&code, code + 6 + rel, sizeof(code));
        } else if (code[0] == 0x48 && code[1] == 0xB8 && code[10] == 0xFF && code[11] == 0xE0) {
            std::memcpy(&code, code + 2, sizeof(code));
        } else {
            break;
        }
    }
    return inside(code);
}

// Whether a function entry's chain of jumps passes through `destination` itself.
inline bool JumpChainReaches(const void* entry, const void* destination, int hops = 6) {
    return JumpChainEntersRange(entry, destination, static_cast<const uint8_t*>(destination) + 1,
                                hops);
}

}  // namespace hooked_functions
