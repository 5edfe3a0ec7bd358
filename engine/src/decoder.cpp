// x86-64 instruction length decoder. Table driven for the plain opcode maps, with the few
// irregular opcodes handled by hand. It knows lengths and the operand classes that trampoline
// relocation needs; anything it cannot classify with certainty is refused rather than guessed.
// No windows.h here: the decoder is also compiled natively for the differential test.
#include "decoder.h"

namespace hook_engine {
namespace {

constexpr size_t kMaxLength = 15;

// Operand layout of one opcode.
enum Layout : uint8_t {
    kBad,     // invalid in 64-bit mode (or not supported here)
    kNone,    // opcode only
    kM,       // ModRM
    kMIb,     // ModRM + imm8
    kMIz,     // ModRM + imm16/32 (operand size)
    kIb,      // imm8
    kIw,      // imm16
    kIz,      // imm16/32
    kSpecial  // handled by hand
};

// Mandatory-prefix masks for the SSE/MMX opcodes of the 0F map.
enum : uint8_t { N = 1, P = 2, S = 4, D = 8, ALL = 15 };

// One-byte map.
constexpr Layout kMap0[256] = {
    // 00-0F
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kSpecial,
    // 10-1F
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    // 20-2F (26, 2E are prefixes, consumed earlier)
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    // 30-3F (36, 3E prefixes)
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    kM,
    kM,
    kM,
    kM,
    kIb,
    kIz,
    kBad,
    kBad,
    // 40-4F REX (consumed earlier)
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    kBad,
    // 50-5F push/pop
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    // 60-6F: 60-62 invalid (62 is EVEX, handled apart), 63 movsxd, 64-67 prefixes
    kBad,
    kBad,
    kBad,
    kM,
    kBad,
    kBad,
    kBad,
    kBad,
    kIz,
    kMIz,
    kIb,
    kMIb,
    kNone,
    kNone,
    kNone,
    kNone,
    // 70-7F jcc rel8
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    // 80-8F
    kMIb,
    kMIz,
    kBad,
    kMIb,
    kM,
    kM,
    kM,
    kM,
    kM,
    kM,
    kM,
    kM,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    // 90-9F
    kSpecial,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kBad,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    // A0-AF
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kNone,
    kNone,
    kNone,
    kNone,
    kIb,
    kIz,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    // B0-BF
    kIb,
    kIb,
    kIb,
    kIb,
    kIb,
    kIb,
    kIb,
    kIb,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    // C0-CF (C4, C5 are VEX, handled apart)
    kMIb,
    kMIb,
    kSpecial,
    kSpecial,
    kBad,
    kBad,
    kSpecial,
    kSpecial,
    kSpecial,
    kNone,
    kIw,
    kNone,
    kSpecial,
    kIb,
    kBad,
    kNone,
    // D0-DF
    kM,
    kM,
    kM,
    kM,
    kBad,
    kBad,
    kBad,
    kNone,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    // E0-EF
    kSpecial,
    kSpecial,
    kSpecial,
    kSpecial,
    kIb,
    kIb,
    kIb,
    kIb,
    kSpecial,
    kSpecial,
    kBad,
    kSpecial,
    kNone,
    kNone,
    kNone,
    kNone,
    // F0-FF (F0, F2, F3 prefixes)
    kBad,
    kNone,
    kBad,
    kBad,
    kNone,
    kNone,
    kSpecial,
    kSpecial,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kNone,
    kSpecial,
    kSpecial,
};

// Two-byte map (0F xx): layout, and for SSE/MMX opcodes the mandatory prefixes that make a
// valid instruction (0 = prefixes do not select the instruction).
struct MapEntry {
    Layout layout;
    uint8_t prefixes;
};

constexpr MapEntry B(Layout l) {
    return {l, 0};
}
constexpr MapEntry X(Layout l, uint8_t p) {
    return {l, p};
}

constexpr MapEntry kMap1[256] = {
    // 00-0F
    B(kSpecial),
    B(kSpecial),
    B(kM),
    B(kM),
    B(kBad),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kBad),
    B(kNone),
    B(kBad),
    B(kSpecial),
    B(kBad),
    B(kBad),
    // 10-1F
    X(kM, ALL),
    X(kM, ALL),
    X(kM, ALL),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P | S),
    X(kM, N | P),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    // 20-2F
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kBad),
    B(kBad),
    B(kBad),
    B(kBad),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, ALL),
    X(kM, N | P),
    X(kM, ALL),
    X(kM, ALL),
    X(kM, N | P),
    X(kM, N | P),
    // 30-3F
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kBad),
    B(kNone),
    B(kBad),
    B(kBad),
    B(kBad),
    B(kBad),
    B(kBad),
    B(kBad),
    B(kBad),
    B(kBad),
    // 40-4F cmovcc
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    // 50-5F
    X(kM, N | P),
    X(kM, ALL),
    X(kM, N | S),
    X(kM, N | S),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, ALL),
    X(kM, ALL),
    X(kM, ALL),
    X(kM, N | P | S),
    X(kM, ALL),
    X(kM, ALL),
    X(kM, ALL),
    X(kM, ALL),
    // 60-6F
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, P),
    X(kM, P),
    X(kM, N | P),
    X(kM, N | P | S),
    // 70-7F
    X(kMIb, ALL),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kNone, N),
    X(kM, N),
    X(kM, N),
    B(kBad),
    B(kBad),
    X(kM, P | D),
    X(kM, P | D),
    X(kM, N | P | S),
    X(kM, N | P | S),
    // 80-8F jcc rel32
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    B(kSpecial),
    // 90-9F setcc
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    // A0-AF
    B(kNone),
    B(kNone),
    B(kNone),
    B(kM),
    B(kMIb),
    B(kM),
    B(kBad),
    B(kBad),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kM),
    B(kMIb),
    B(kM),
    B(kSpecial),
    B(kM),
    // B0-BF
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    X(kM, S),
    B(kM),
    B(kSpecial),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    B(kM),
    // C0-CF
    B(kM),
    B(kM),
    X(kMIb, ALL),
    X(kM, N),
    X(kMIb, N | P),
    X(kMIb, N | P),
    X(kMIb, N | P),
    B(kSpecial),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    B(kNone),
    // D0-DF
    X(kM, P | D),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, P | S | D),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    // E0-EF
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, P | S | D),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    // F0-FF
    X(kM, D),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    X(kM, N | P),
    B(kBad),
};

// Bounds-checked cursor over the input.
class Cursor {
public:
    Cursor(const uint8_t* code, size_t available)
        : code_(code), limit_(available < kMaxLength ? available : kMaxLength) {}

    bool Peek(uint8_t* b) const {
        if (pos_ >= limit_)
            return false;
        *b = code_[pos_];
        return true;
    }
    bool Next(uint8_t* b) {
        if (!Peek(b))
            return false;
        ++pos_;
        return true;
    }
    bool Skip(size_t n) {
        if (n > limit_ - pos_)
            return false;
        pos_ += n;
        return true;
    }
    size_t pos() const { return pos_; }

private:
    const uint8_t* code_;
    size_t limit_;
    size_t pos_ = 0;
};

struct Prefixes {
    bool opSize = false;    // 66
    bool addrSize = false;  // 67
    bool lock = false;      // F0
    uint8_t rep = 0;        // last of F2 / F3, 0 if none
    bool repF2 = false;
    bool repF3 = false;
    uint8_t rex = 0;  // 40..4F or 0
    bool RexW() const { return (rex & 8) != 0; }
    bool RexB() const { return (rex & 1) != 0; }
    // The mandatory prefix selecting an SSE form: F2/F3 win over 66.
    uint8_t Mandatory() const {
        if (rep == 0xF3)
            return S;
        if (rep == 0xF2)
            return D;
        if (opSize)
            return P;
        return N;
    }
};

// Reads ModRM, SIB and displacement. Records the ModRM and the RIP-relative disp32.
bool ReadModRM(Cursor& c, const Prefixes& px, Instruction* out) {
    uint8_t modrm;
    if (!c.Next(&modrm))
        return false;
    out->hasModRM = true;
    out->modrm = modrm;
    const uint8_t mod = modrm >> 6;
    const uint8_t rm = modrm & 7;
    if (mod == 3)
        return true;
    size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        uint8_t sib;
        if (!c.Next(&sib))
            return false;
        if (mod == 0 && (sib & 7) == 5)
            disp = 4;
    } else if (mod == 0 && rm == 5) {
        // [eip+disp32] under 67 cannot be relocated as RIP-relative: refuse it.
        if (px.addrSize)
            return false;
        out->ripRelative = true;
        out->dispOffset = static_cast<uint8_t>(c.pos());
        disp = 4;
    }
    return c.Skip(disp);
}

uint8_t ModReg(const Instruction* out) {
    return (out->modrm >> 3) & 7;
}
bool ModIsReg(const Instruction* out) {
    return (out->modrm >> 6) == 3;
}

size_t ImmZ(const Prefixes& px) {
    return px.opSize && !px.RexW() ? 2 : 4;
}

bool Branch(Cursor& c, Instruction* out, BranchKind kind, uint8_t size) {
    out->branch = kind;
    out->immOffset = static_cast<uint8_t>(c.pos());
    out->immSize = size;
    return c.Skip(size);
}

// Applies a plain layout: ModRM and/or immediate.
bool ApplyLayout(Cursor& c, const Prefixes& px, Layout layout, Instruction* out) {
    switch (layout) {
        case kNone:
            return true;
        case kM:
            return ReadModRM(c, px, out);
        case kMIb:
            return ReadModRM(c, px, out) && c.Skip(1);
        case kMIz:
            return ReadModRM(c, px, out) && c.Skip(ImmZ(px));
        case kIb:
            return c.Skip(1);
        case kIw:
            return c.Skip(2);
        case kIz:
            return c.Skip(ImmZ(px));
        default:
            return false;
    }
}

bool DecodeMap0(Cursor& c, const Prefixes& px, uint8_t op, Instruction* out) {
    const Layout layout = kMap0[op];
    if (layout != kSpecial)
        return ApplyLayout(c, px, layout, out);

    // Relative branches: a 66 prefix would truncate the target on some processors; refuse it.
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || op == 0xE8 || op == 0xE9 ||
        op == 0xEB) {
        if (px.opSize)
            return false;
        if (op >= 0x70 && op <= 0x7F)
            return Branch(c, out, BranchKind::JccRel8, 1);
        if (op >= 0xE0 && op <= 0xE3) {
            // 67 makes these count ECX instead of RCX.
            if (px.addrSize)
                return false;
            return Branch(c, out, op == 0xE3 ? BranchKind::JrcxzRel8 : BranchKind::LoopRel8, 1);
        }
        if (op == 0xE8)
            return Branch(c, out, BranchKind::CallRel32, 4);
        if (op == 0xE9)
            return Branch(c, out, BranchKind::JmpRel32, 4);
        return Branch(c, out, BranchKind::JmpRel8, 1);
    }

    switch (op) {
        case 0x8C:  // mov r/m, Sreg
        case 0x8E:  // mov Sreg, r/m
            if (!ReadModRM(c, px, out))
                return false;
            if (ModReg(out) > 5)
                return false;
            return op == 0x8C || ModReg(out) != 1;  // mov cs, x is invalid
        case 0x8D:                                  // lea: memory operand only
            return ReadModRM(c, px, out) && !ModIsReg(out);
        case 0x8F:  // pop r/m; other /r are the XOP escape
            return ReadModRM(c, px, out) && ModReg(out) == 0;
        case 0x90:
            // 90 is nop unless REX.B turns it into xchg r8, rax or F3 into pause.
            out->isNop = !px.RexB() && px.rep != 0xF3;
            return true;
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:  // mov moffs: the offset has the address size
            return c.Skip(px.addrSize ? 4 : 8);
        case 0xB8:
        case 0xB9:
        case 0xBA:
        case 0xBB:
        case 0xBC:
        case 0xBD:
        case 0xBE:
        case 0xBF:  // mov r, imm: imm64 with REX.W
            return c.Skip(px.RexW() ? 8 : ImmZ(px));
        case 0xC2:
            out->isRet = true;
            return c.Skip(2);
        case 0xC3:
            out->isRet = true;
            return true;
        case 0xC6:  // mov r/m8, imm8 (C6 F8 xabort is not taken)
            return ReadModRM(c, px, out) && ModReg(out) == 0 && c.Skip(1);
        case 0xC7:  // mov r/m, imm32 (C7 F8 xbegin, a relative branch, is not taken)
            return ReadModRM(c, px, out) && ModReg(out) == 0 && c.Skip(ImmZ(px));
        case 0xC8:  // enter iw, ib
            return c.Skip(3);
        case 0xCC:
            out->isInt3 = true;
            return true;
        case 0xD8:
        case 0xD9:
        case 0xDA:
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:  // x87
            return ReadModRM(c, px, out);
        case 0xF6:  // group 3: test has an immediate
            if (!ReadModRM(c, px, out))
                return false;
            return ModReg(out) > 1 || c.Skip(1);
        case 0xF7:
            if (!ReadModRM(c, px, out))
                return false;
            return ModReg(out) > 1 || c.Skip(ImmZ(px));
        case 0xFE:  // inc/dec r/m8 only
            return ReadModRM(c, px, out) && ModReg(out) <= 1;
        case 0xFF: {
            if (!ReadModRM(c, px, out))
                return false;
            const uint8_t reg = ModReg(out);
            if (reg == 7)
                return false;
            // Far call and far jump take a memory operand only.
            if ((reg == 3 || reg == 5) && ModIsReg(out))
                return false;
            out->isIndirectJmp = reg == 4 || reg == 5;
            return true;
        }
        default:
            return false;
    }
}

// Mod=3 forms of 0F 01 that are real instructions.
bool Group7Register(uint8_t modrm) {
    switch (modrm) {
        case 0xC1:  // vmcall
        case 0xC2:  // vmlaunch
        case 0xC3:  // vmresume
        case 0xC4:  // vmxoff
        case 0xC8:  // monitor
        case 0xC9:  // mwait
        case 0xCA:  // clac
        case 0xCB:  // stac
        case 0xD0:  // xgetbv
        case 0xD1:  // xsetbv
        case 0xD5:  // xend
        case 0xD6:  // xtest
        case 0xF8:  // swapgs
        case 0xF9:  // rdtscp
            return true;
        default:
            return (modrm >= 0xE0 && modrm <= 0xE7) || (modrm >= 0xF0 && modrm <= 0xF7);
    }
}

bool DecodeMap1(Cursor& c, const Prefixes& px, uint8_t op, Instruction* out) {
    const MapEntry entry = kMap1[op];
    if (entry.layout != kSpecial) {
        if (entry.prefixes != 0 && (entry.prefixes & px.Mandatory()) == 0)
            return false;
        if (!ApplyLayout(c, px, entry.layout, out))
            return false;
        return true;
    }

    if (op >= 0x80 && op <= 0x8F) {
        if (px.opSize)
            return false;
        return Branch(c, out, BranchKind::JccRel32, 4);
    }

    if (!ReadModRM(c, px, out))
        return false;
    const uint8_t reg = ModReg(out);
    const bool isReg = ModIsReg(out);
    switch (op) {
        case 0x00:  // group 6: sldt .. verw
            return reg <= 5;
        case 0x01:  // group 7
            return isReg ? Group7Register(out->modrm) : reg != 5;
        case 0x0D:  // prefetch, prefetchw
            return !isReg && reg <= 1;
        case 0x18:  // prefetch hints: memory only
            return !isReg && reg <= 3;
        case 0x19:
        case 0x1A:
        case 0x1B:
        case 0x1C:
        case 0x1D:
        case 0x1E:  // hint nops (and endbr64 = F3 0F 1E FA)
            return true;
        case 0x1F:  // nop r/m
            out->isNop = reg == 0;
            return true;
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:  // mov to/from control and debug registers: register form only
            return isReg;
        case 0x71:
        case 0x72:  // psrl/psra/psll by immediate
            if (!isReg || (reg != 2 && reg != 4 && reg != 6))
                return false;
            return (px.Mandatory() & (N | P)) && c.Skip(1);
        case 0x73:
            if (!isReg || (reg != 2 && reg != 3 && reg != 6 && reg != 7))
                return false;
            if ((reg == 3 || reg == 7) && px.Mandatory() != P)
                return false;
            return (px.Mandatory() & (N | P)) && c.Skip(1);
        case 0xAE:  // group 15
            if (isReg)
                return px.rep == 0 && reg >= 5;
            return px.rep == 0 && !px.opSize;
        case 0xBA:  // bt/bts/btr/btc r/m, imm8
            return reg >= 4 && c.Skip(1);
        case 0xC7:  // group 9
            if (isReg)
                return (reg == 6 || reg == 7) && px.rep == 0;
            return reg == 1 && px.rep == 0 && !px.opSize;
        default:
            return false;
    }
}

// Three-byte map 0F 38 (no immediate) for legacy-encoded instructions.
bool DecodeMap2(Cursor& c, const Prefixes& px, uint8_t op, Instruction* out) {
    const uint8_t m = px.Mandatory();
    bool valid;
    if (op <= 0x0B || (op >= 0x1C && op <= 0x1E)) {
        valid = m == N || m == P;
    } else if (op == 0x10 || op == 0x14 || op == 0x15 || op == 0x17 || (op >= 0x20 && op <= 0x25) ||
               (op >= 0x28 && op <= 0x2B) || (op >= 0x30 && op <= 0x35) ||
               (op >= 0x37 && op <= 0x41) || (op >= 0xDB && op <= 0xDF)) {
        valid = m == P;
    } else if (op >= 0xC8 && op <= 0xCD) {
        valid = m == N;
    } else if (op == 0xF0 || op == 0xF1) {
        valid = m == N || m == P || m == D;
    } else {
        valid = false;
    }
    if (!valid || !ReadModRM(c, px, out))
        return false;
    if ((op == 0xF0 || op == 0xF1) && m != D)
        return !ModIsReg(out);  // movbe: memory only
    return true;
}

// Three-byte map 0F 3A (always an imm8) for legacy-encoded instructions.
bool DecodeMap3(Cursor& c, const Prefixes& px, uint8_t op, Instruction* out) {
    const uint8_t m = px.Mandatory();
    bool valid;
    if (op == 0x0F) {
        valid = m == N || m == P;
    } else if ((op >= 0x08 && op <= 0x0E) || (op >= 0x14 && op <= 0x17) ||
               (op >= 0x20 && op <= 0x22) || (op >= 0x40 && op <= 0x42) || op == 0x44 ||
               (op >= 0x60 && op <= 0x63) || op == 0xDF) {
        valid = m == P;
    } else if (op == 0xCC) {
        valid = m == N;
    } else {
        valid = false;
    }
    return valid && ReadModRM(c, px, out) && c.Skip(1);
}

// VEX (C4/C5) and EVEX (62) encoded instructions: ModRM always (but vzeroupper/vzeroall),
// imm8 on map 3 and on the few map-1 opcodes that take one.
bool DecodeVector(Cursor& c, const Prefixes& px, uint8_t escape, Instruction* out) {
    // Legacy 66/F2/F3/F0 and REX before a VEX or EVEX prefix are #UD.
    if (px.opSize || px.rep || px.lock || px.rex)
        return false;
    uint8_t map;
    bool evex = escape == 0x62;
    uint8_t b1, b2;
    if (!c.Next(&b1))
        return false;
    if (escape == 0xC5) {
        map = 1;
    } else if (escape == 0xC4) {
        if (!c.Next(&b2))
            return false;
        map = b1 & 0x1F;
    } else {
        uint8_t b3;
        if (!c.Next(&b2) || !c.Next(&b3))
            return false;
        if ((b1 & 0x0C) != 0 || (b2 & 0x04) == 0)
            return false;
        map = b1 & 0x03;
    }
    if (map < 1 || map > 3)
        return false;
    uint8_t op;
    if (!c.Next(&op))
        return false;
    out->opcode = op;
    out->opcodeMap = map;
    if (map == 1 && op == 0x77 && !evex)
        return true;  // vzeroupper / vzeroall
    if (!ReadModRM(c, px, out))
        return false;
    bool imm = map == 3 || (map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xC2 || op == 0xC4 ||
                                         op == 0xC5 || op == 0xC6));
    return !imm || c.Skip(1);
}

bool IsLegacyPrefix(uint8_t b) {
    switch (b) {
        case 0xF0:
        case 0xF2:
        case 0xF3:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x26:
        case 0x64:
        case 0x65:
        case 0x66:
        case 0x67:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out) noexcept {
    if (code == nullptr || out == nullptr)
        return false;
    *out = Instruction{};
    Cursor c(code, available);
    Prefixes px;
    uint8_t b;
    for (;;) {
        if (!c.Peek(&b))
            return false;
        if (!IsLegacyPrefix(b))
            break;
        c.Skip(1);
        switch (b) {
            case 0x66:
                px.opSize = true;
                break;
            case 0x67:
                px.addrSize = true;
                break;
            case 0xF0:
                px.lock = true;
                break;
            case 0xF2:
                px.rep = b;
                px.repF2 = true;
                break;
            case 0xF3:
                px.rep = b;
                px.repF3 = true;
                break;
            default:
                break;
        }
    }
    if (b >= 0x40 && b <= 0x4F) {
        px.rex = b;
        c.Skip(1);
        if (!c.Peek(&b))
            return false;
        // A REX not directly before the opcode is ignored by the processor: refuse such bytes.
        if (IsLegacyPrefix(b) || (b >= 0x40 && b <= 0x4F))
            return false;
    }
    c.Skip(1);  // the opcode byte in b

    bool ok;
    if (b == 0xC4 || b == 0xC5 || b == 0x62) {
        ok = DecodeVector(c, px, b, out);
    } else if (b == 0x0F) {
        uint8_t op;
        if (!c.Next(&op))
            return false;
        if (op == 0x38 || op == 0x3A) {
            uint8_t op3;
            if (!c.Next(&op3))
                return false;
            out->opcode = op3;
            out->opcodeMap = op == 0x38 ? 2 : 3;
            ok = op == 0x38 ? DecodeMap2(c, px, op3, out) : DecodeMap3(c, px, op3, out);
        } else {
            out->opcode = op;
            out->opcodeMap = 1;
            ok = DecodeMap1(c, px, op, out);
        }
    } else {
        out->opcode = b;
        out->opcodeMap = 0;
        ok = DecodeMap0(c, px, b, out);
    }
    if (!ok)
        return false;
    out->length = static_cast<uint8_t>(c.pos());
    return true;
}

}  // namespace hook_engine
