// The machine code the engine writes, one packed struct per encoding.
#pragma once

#include <cstdint>

namespace hook_engine {

#pragma pack(push, 1)

// E9 xxxxxxxx: JMP +5+xxxxxxxx
struct JmpRel32 {
    uint8_t opcode = 0xE9;
    int32_t rel = 0;
};
static_assert(sizeof(JmpRel32) == 5);

// FF25 00000000: JMP [RIP+0]
// xxxxxxxxxxxxxxxx: absolute destination
struct JmpAbs {
    uint8_t opcode0 = 0xFF;
    uint8_t opcode1 = 0x25;
    uint32_t zero = 0;
    uint64_t address = 0;
};
static_assert(sizeof(JmpAbs) == 14);

// FF15 00000002: CALL [RIP+2]
// EB 08:         JMP +2+8 (over the address)
// xxxxxxxxxxxxxxxx: absolute destination
struct CallAbs {
    uint8_t opcode0 = 0xFF;
    uint8_t opcode1 = 0x15;
    uint32_t disp = 2;
    uint8_t jmpOpcode = 0xEB;
    uint8_t jmpRel = 8;
    uint64_t address = 0;
};
static_assert(sizeof(CallAbs) == 16);

// 7x 0E:          Jcc(inverted) +2+14 (over the absolute jump)
// FF25 00000000:  JMP [RIP+0]
// xxxxxxxxxxxxxxxx: absolute destination of the original condition
struct JccAbs {
    uint8_t opcode = 0x70;
    uint8_t rel = sizeof(JmpAbs);
    JmpAbs jump;
};
static_assert(sizeof(JccAbs) == 16);

// FF25 xxxxxxxx:   JMP [RIP+disp32], through the slot's relay word: the detour (or the trampoline,
//                  when the relay only passes through). The word lives on a page that is never
//                  executable, so pointing the relay elsewhere changes no code.
// CC x10:          padding up to the trampoline
struct Relay {
    uint8_t opcode[2] = {0xFF, 0x25};
    int32_t disp = 0;
    uint8_t pad[10] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
};
static_assert(sizeof(Relay) == 16);

#pragma pack(pop)

}  // namespace hook_engine
