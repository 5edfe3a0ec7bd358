// x86-64 instruction length decoder. Table driven for the regular opcodes, with the irregular
// ones handled by hand. It knows lengths and the operand classes that trampoline relocation
// needs; bytes it cannot classify with certainty (reserved encodings, rare extensions) are
// refused rather than guessed. No windows.h here: the decoder is also compiled natively for
// the differential test against a disassembler.
#include "decoder.h"

namespace hook_engine {
namespace {

constexpr size_t MaxLength = 15;

// Mandatory-prefix bits: none, 66, F3, F2 (the VEX/EVEX pp field maps onto the same bits).
enum : uint8_t { N = 1, P = 2, S = 4, D = 8, ALL = 15 };

// Operand layout of the one-byte map, one character per opcode:
//   x invalid in 64-bit mode (or a prefix, consumed before the lookup)
//   . opcode only     m ModRM          b ModRM + imm8    z ModRM + imm16/32
//   i imm8            w imm16          Z imm16/32        s handled by hand
constexpr char Map0[] =
    // clang-format off
    //0123456789ABCDEF
    "mmmmiZxxmmmmiZxx"  // 0
    "mmmmiZxxmmmmiZxx"  // 1
    "mmmmiZxxmmmmiZxx"  // 2
    "mmmmiZxxmmmmiZxx"  // 3
    "xxxxxxxxxxxxxxxx"  // 4 REX
    "................"  // 5
    "xxxmxxxxszib...."  // 6
    "ssssssssssssssss"  // 7 jcc rel8
    "bzxbmmmmmmmmssss"  // 8
    "s.........x....."  // 9
    "ssss....iZ......"  // A
    "iiiiiiiissssssss"  // B
    "bbssxxsss.w.six."  // C
    "mmmmxxx.ssssssss"  // D
    "ssssiiiissxs...."  // E
    "x.xx..ss......ss"; // F
// clang-format on

// Two-byte map (0F xx): layout as above, and for the SSE/MMX opcodes the mandatory prefixes
// that make a valid instruction, as a hex digit of the bits above ('-': prefixes do not
// select the instruction).
constexpr char Map1[] =
    // clang-format off
    //0123456789ABCDEF
    "ssmmx.....x.xs.x"  // 0
    "mmmmmmmmssssssss"  // 1
    "ssssxxxxmmmmmmmm"  // 2
    "......x.xxxxxxxx"  // 3
    "mmmmmmmmmmmmmmmm"  // 4
    "mmmmmmmmmmmmmmmm"  // 5
    "mmmmmmmmmmmmmmmm"  // 6
    "bsssmmm.mmxxmmmm"  // 7
    "ssssssssssssssss"  // 8 jcc rel32
    "mmmmmmmmmmmmmmmm"  // 9
    "...mbmxx...mbmsm"  // A
    "mmmmmmmmmxsmmmmm"  // B
    "mmbmbbbs........"  // C
    "mmmmmmmmmmmmmmmm"  // D
    "mmmmmmmmmmmmmmmm"  // E
    "mmmmmmmmmmmmmmmx"; // F
constexpr char Map1Prefixes[] =
    //0123456789ABCDEF
    "----------------"  // 0
    "FFF33373--------"  // 1
    "--------33F3FF33"  // 2
    "----------------"  // 3
    "----------------"  // 4
    "3F553333FFF7FFFF"  // 5
    "3333333333332237"  // 6
    "F---333111--AA77"  // 7
    "----------------"  // 8
    "----------------"  // 9
    "----------------"  // A
    "--------4-------"  // B
    "--F1333---------"  // C
    "A33333E333333333"  // D
    "333333E333333333"  // E
    "833333333333333-"; // F
// clang-format on
static_assert(sizeof Map0 == 257 && sizeof Map1 == 257 && sizeof Map1Prefixes == 257);

// Bounds-checked cursor over the input: never reads past `available` nor past 15 bytes.
class Cursor {
public:
    Cursor(const uint8_t* code, size_t available)
        : code_(code), limit_(available < MaxLength ? available : MaxLength) {}

    bool Peek(uint8_t* b) const {
        if (pos_ >= limit_) {
            return false;
        }
        *b = code_[pos_];
        return true;
    }
    bool Next(uint8_t* b) {
        if (!Peek(b)) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool Skip(size_t n) {
        if (n > limit_ - pos_) {
            return false;
        }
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
    uint8_t rep = 0;        // the last of F2 / F3, 0 if none
    bool bothReps = false;  // F2 and F3 both present
    uint8_t last = 0;       // the last legacy prefix byte, 0 if none
    uint8_t count = 0;      // number of legacy prefix bytes
    uint8_t rex = 0;        // 40..4F, 0 if none
    bool RexW() const { return (rex & 8) != 0; }
    bool RexB() const { return (rex & 1) != 0; }

    // The mandatory prefix that selects an SSE form (N, P, S or D), or 0 when the prefixes
    // do not select one clearly. Processors let F2/F3 win over 66 wherever they stand;
    // disassemblers commonly take only the prefix right before the opcode. Both readings
    // must agree, and F2 with F3 is refused, so no such bytes are decoded two ways.
    uint8_t Mandatory() const {
        const uint8_t cpu = rep == 0xF3 ? S : rep == 0xF2 ? D : opSize ? P : N;
        const uint8_t adjacent = last == 0xF3 ? S : last == 0xF2 ? D : last == 0x66 ? P : N;
        return bothReps || cpu != adjacent ? 0 : cpu;
    }
};

uint8_t ModReg(const Instruction* in) {
    return (in->modrm >> 3) & 7;
}
bool ModIsReg(const Instruction* in) {
    return (in->modrm >> 6) == 3;
}

// Reads ModRM, SIB and displacement; records the ModRM and a RIP-relative disp32.
bool ReadModRM(Cursor& c, const Prefixes& px, Instruction* out) {
    uint8_t modrm;
    if (!c.Next(&modrm)) {
        return false;
    }
    out->hasModRM = true;
    out->modrm = modrm;
    const uint8_t mod = modrm >> 6;
    const uint8_t rm = modrm & 7;
    if (mod == 3) {
        return true;
    }
    size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        uint8_t sib;
        if (!c.Next(&sib)) {
            return false;
        }
        if (mod == 0 && (sib & 7) == 5) {
            disp = 4;
        }
    } else if (mod == 0 && rm == 5) {
        // Under 67 this is [eip+disp32], which cannot be relocated as RIP-relative.
        if (px.addrSize) {
            return false;
        }
        out->ripRelative = true;
        out->dispOffset = static_cast<uint8_t>(c.pos());
        disp = 4;
    }
    return c.Skip(disp);
}

// imm16/32 by operand size (REX.W keeps 32 bits, sign-extended).
size_t ImmZ(const Prefixes& px) {
    return px.opSize && !px.RexW() ? 2 : 4;
}

bool Branch(Cursor& c, Instruction* out, BranchKind kind, uint8_t size) {
    out->branch = kind;
    out->immOffset = static_cast<uint8_t>(c.pos());
    out->immSize = size;
    return c.Skip(size);
}

// Applies a plain layout character of the map tables.
bool ApplyLayout(Cursor& c, const Prefixes& px, char layout, Instruction* out) {
    switch (layout) {
        case '.':
            return true;
        case 'm':
            return ReadModRM(c, px, out);
        case 'b':
            return ReadModRM(c, px, out) && c.Skip(1);
        case 'z':
            return ReadModRM(c, px, out) && c.Skip(ImmZ(px));
        case 'i':
            return c.Skip(1);
        case 'w':
            return c.Skip(2);
        case 'Z':
            return c.Skip(ImmZ(px));
        default:
            return false;
    }
}

// x87 escapes D8..DF: the documented forms only (reserved aliases are refused).
bool X87Valid(uint8_t op, uint8_t modrm) {
    const uint8_t reg = (modrm >> 3) & 7;
    if ((modrm >> 6) != 3) {
        switch (op) {
            case 0xD9:
                return reg != 1;
            case 0xDB:
                return reg != 4 && reg != 6;
            case 0xDD:
                return reg != 5;
            default:
                return true;
        }
    }
    switch (op) {
        case 0xD8:
            return true;
        case 0xD9:
            return modrm <= 0xD0 || modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE4 ||
                   modrm == 0xE5 || (modrm >= 0xE8 && modrm != 0xEF);
        case 0xDA:
            return modrm <= 0xDF || modrm == 0xE9;
        case 0xDB:
            return modrm <= 0xDF || modrm == 0xE2 || modrm == 0xE3 ||
                   (modrm >= 0xE8 && modrm <= 0xF7);
        case 0xDC:
            return modrm <= 0xCF || modrm >= 0xE0;
        case 0xDD:
            return modrm <= 0xC7 || (modrm >= 0xD0 && modrm <= 0xEF);
        case 0xDE:
            return modrm <= 0xCF || modrm == 0xD9 || modrm >= 0xE0;
        default:  // DF
            return modrm == 0xE0 || (modrm >= 0xE8 && modrm <= 0xF7);
    }
}

// The one-byte opcodes whose ModRM selects the instruction (8D, 8F, C6, C7, F6, F7, FE, FF):
// the bytes of immediate after the ModRM, or -1 where it makes no valid instruction. `immZ`
// is the size of an imm16/32.
int GroupImmediate(uint8_t op, uint8_t modrm, size_t immZ) {
    const uint8_t reg = (modrm >> 3) & 7;
    const bool isReg = (modrm >> 6) == 3;
    switch (op) {
        case 0x8D:  // lea: memory operand only
            return isReg ? -1 : 0;
        case 0x8F:  // pop r/m; the other /r are the XOP escape
            return reg == 0 ? 0 : -1;
        case 0xC6:  // mov r/m8, imm8 (C6 F8 xabort is refused)
            return reg == 0 ? 1 : -1;
        case 0xC7:  // mov r/m, imm32 (C7 F8 xbegin, a relative branch, is refused)
            return reg == 0 ? static_cast<int>(immZ) : -1;
        case 0xF6:  // group 3: test r/m, imm; not, neg, mul, div... without one
            return reg > 1 ? 0 : 1;
        case 0xF7:
            return reg > 1 ? 0 : static_cast<int>(immZ);
        case 0xFE:  // inc/dec r/m8 only
            return reg <= 1 ? 0 : -1;
        default:  // FF: inc, dec, call, jmp, push; far call and jump take memory only
            return reg == 7 || ((reg == 3 || reg == 5) && isReg) ? -1 : 0;
    }
}

bool IsIndirectJmp(uint8_t op, uint8_t modrm) {
    const uint8_t reg = (modrm >> 3) & 7;
    return op == 0xFF && (reg == 4 || reg == 5);
}

bool DecodeMap0(Cursor& c, const Prefixes& px, uint8_t op, Instruction* out) {
    const char layout = Map0[op];
    if (layout != 's') {
        return ApplyLayout(c, px, layout, out);
    }

    // Relative branches. 66 makes the displacement and the target 16-bit on AMD processors,
    // 67 makes loop and jrcxz count with ECX: such forms are refused.
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || op == 0xE8 || op == 0xE9 ||
        op == 0xEB) {
        if (px.opSize || px.addrSize) {
            return false;
        }
        if (op >= 0x70 && op <= 0x7F) {
            return Branch(c, out, BranchKind::JccRel8, 1);
        }
        if (op >= 0xE0 && op <= 0xE3) {
            return Branch(c, out, op == 0xE3 ? BranchKind::JrcxzRel8 : BranchKind::LoopRel8, 1);
        }
        if (op == 0xE8) {
            return Branch(c, out, BranchKind::CallRel32, 4);
        }
        if (op == 0xE9) {
            return Branch(c, out, BranchKind::JmpRel32, 4);
        }
        return Branch(c, out, BranchKind::JmpRel8, 1);
    }

    switch (op) {
        case 0x8C:  // mov r/m, Sreg
        case 0x8E:  // mov Sreg, r/m (never cs); REX.R names no segment register
            if ((px.rex & 4) != 0 || !ReadModRM(c, px, out) || ModReg(out) > 5) {
                return false;
            }
            return op == 0x8C || ModReg(out) != 1;
        case 0x8D:
        case 0x8F:
        case 0xC6:
        case 0xC7:
        case 0xF6:
        case 0xF7:
        case 0xFE:
        case 0xFF: {
            if (!ReadModRM(c, px, out)) {
                return false;
            }
            const int immediate = GroupImmediate(op, out->modrm, ImmZ(px));
            out->isIndirectJmp = IsIndirectJmp(op, out->modrm);
            return immediate >= 0 && c.Skip(static_cast<size_t>(immediate));
        }
        case 0x90:
            // nop, unless REX.B makes it xchg r8, rax or F3 makes it pause.
            if (px.rep != 0 && px.Mandatory() == 0) {
                return false;
            }
            if (px.RexB() && px.opSize) {
                return false;  // xchg r8w, ax: read as nop by some
            }
            out->isNop = !px.RexB() && px.rep != 0xF3;
            return true;
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:  // mov with moffs: the offset has the address size (F2/F3 are refused)
            return px.rep == 0 && c.Skip(px.addrSize ? 4 : 8);
        case 0xB8:
        case 0xB9:
        case 0xBA:
        case 0xBB:
        case 0xBC:
        case 0xBD:
        case 0xBE:
        case 0xBF:  // mov r, imm: imm64 with REX.W
            return c.Skip(px.RexW() ? 8 : ImmZ(px));
        case 0x68:  // push imm: with 66 a 16-bit push, refused
            return !px.opSize && c.Skip(4);
        case 0xC2:  // ret imm16; a 16-bit return (66) or one with 67/REX.W is refused
            if (px.opSize || px.addrSize || px.RexW()) {
                return false;
            }
            out->isRet = true;
            return c.Skip(2);
        case 0xC3:
            if (px.opSize) {
                return false;
            }
            out->isRet = true;
            return true;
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
        case 0xDF:
            return ReadModRM(c, px, out) && X87Valid(op, out->modrm);
        default:
            return false;
    }
}

// The register forms of 0F 01 that are real instructions.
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

// Operand-kind limits of the table-driven 0F opcodes that take only memory or only a register.
bool Map1OperandValid(uint8_t op, uint8_t mandatory, bool isReg) {
    switch (op) {
        case 0x12:
        case 0x16:  // movlpd / movhpd load memory; the unprefixed forms take both
            return mandatory != P || !isReg;
        case 0x13:
        case 0x17:
        case 0x2B:
        case 0xB2:
        case 0xB4:
        case 0xB5:
        case 0xC3:
        case 0xE7:
        case 0xF0:
            return !isReg;
        case 0x50:
        case 0xC5:
        case 0xD7:
        case 0xF7:
            return isReg;
        case 0xD6:  // movq2dq / movdq2q are register forms
            return mandatory == P || isReg;
        default:
            return true;
    }
}

bool DecodeMap1(Cursor& c, const Prefixes& px, uint8_t op, Instruction* out) {
    const char layout = Map1[op];
    const uint8_t m = px.Mandatory();
    if (layout != 's') {
        // vmread / vmwrite: disassemblers read 67 0F 78 as AMD's extrq; refused.
        if ((op == 0x78 || op == 0x79) && px.addrSize) {
            return false;
        }
        const char allowed = Map1Prefixes[op];
        if (allowed != '-') {
            const uint8_t mask =
                static_cast<uint8_t>(allowed <= '9' ? allowed - '0' : allowed - 'A' + 10);
            if ((mask & m) == 0) {
                return false;
            }
        }
        if (!ApplyLayout(c, px, layout, out)) {
            return false;
        }
        return !out->hasModRM || Map1OperandValid(op, m, ModIsReg(out));
    }

    if (op >= 0x80 && op <= 0x8F) {
        if (px.opSize) {
            return false;
        }
        return Branch(c, out, BranchKind::JccRel32, 4);
    }

    if (op == 0x1E && px.rep == 0xF3) {
        if (px.count != 1 || px.rex != 0) {
            return false;
        }
        // endbr64 (F3 0F 1E FA) and endbr32 (FB): fixed encodings, no operand.
        uint8_t last;
        if (!c.Peek(&last) || (last != 0xFA && last != 0xFB)) {
            return false;
        }
        return c.Skip(1);
    }
    if (!ReadModRM(c, px, out)) {
        return false;
    }
    const uint8_t reg = ModReg(out);
    const bool isReg = ModIsReg(out);
    switch (op) {
        case 0x00:  // group 6: sldt .. verw
            return reg <= 5;
        case 0x01:  // group 7
            return isReg ? Group7Register(out->modrm) : reg != 5;
        case 0x0D:  // prefetchw
            return !isReg && reg == 1;
        case 0x18:  // prefetch hints, and hint nops
        case 0x19:
        case 0x1A:
        case 0x1B:
        case 0x1C:
        case 0x1D:
        case 0x1E:  // hint nops: memory forms only
            return !isReg;
        case 0x1F:  // nop r/m (memory forms; the register forms are rare and refused)
            out->isNop = reg == 0;
            return !isReg;
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:  // mov to/from control and debug registers: register form only
            return isReg;
        case 0x71:
        case 0x72:  // shifts by immediate
            if (!isReg || (reg != 2 && reg != 4 && reg != 6)) {
                return false;
            }
            return (m == N || m == P) && c.Skip(1);
        case 0x73:
            if (!isReg || (reg != 2 && reg != 3 && reg != 6 && reg != 7)) {
                return false;
            }
            if ((reg == 3 || reg == 7) && m != P) {
                return false;  // psrldq / pslldq
            }
            return (m == N || m == P) && c.Skip(1);
        case 0xAE:        // group 15
            if (isReg) {  // lfence, mfence, sfence
                return px.rep == 0 &&
                       (out->modrm == 0xE8 || out->modrm == 0xF0 || out->modrm == 0xF8);
            }
            return px.rep == 0 && !px.opSize;
        case 0xBA:  // bt/bts/btr/btc r/m, imm8
            return reg >= 4 && c.Skip(1);
        case 0xC7:  // group 9
            if (isReg) {
                return (reg == 6 || reg == 7) && px.rep == 0;  // rdrand, rdseed
            }
            if (reg == 6) {
                return true;  // vmptrld, vmclear (66), vmxon (F3)
            }
            // cmpxchg8b/16b, xrstors, xsavec, xsaves, vmptrst
            return reg != 0 && reg != 2 && px.rep == 0 && !px.opSize;
        default:
            return false;
    }
}

// Three-byte map 0F 38 (no immediate), legacy encoding.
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
    } else if (op == 0xF6) {
        valid = m == P || m == S;  // adcx, adox
    } else {
        valid = false;
    }
    if (!valid || !ReadModRM(c, px, out)) {
        return false;
    }
    if (op == 0x2A && ModIsReg(out)) {
        return false;  // movntdqa loads memory
    }
    if ((op == 0xF0 || op == 0xF1) && m != D) {
        return !ModIsReg(out);  // movbe: memory only
    }
    return true;
}

// Three-byte map 0F 3A (always an imm8), legacy encoding.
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

// One row of the VEX/EVEX tables: opcodes first..last of a map, for the pp values in `pp`.
//   l    'a' any vector length, '0' / '1' only L=0 / L=1; EVEX: 'a' 128 to 512 bits,
//        's' scalar (L'L=0 only: decoders disagree on whether it is ignored)
//   mod  'a' any, 'm' memory only, 'r' register only, 'v' memory with a vector index (VSIB)
//   w    'a' either, '0' / '1' only W0 / W1
//   v    'a' vvvv names an operand, 'u' vvvv unused (must be 1111), 'm' unused in memory forms
//   regs allowed ModRM.reg values, one bit each
struct VectorRule {
    uint8_t map, first, last, pp;
    char l, mod, w, v;
    uint8_t regs = 0xFF;
};

constexpr VectorRule VexRules[] = {
    // 0F map
    {1, 0x10, 0x11, N | P, 'a', 'a', 'a', 'u'},  // vmovups, vmovupd
    {1, 0x10, 0x11, S | D, 'a', 'a', 'a', 'm'},  // vmovss, vmovsd
    {1, 0x12, 0x12, N, '0', 'a', 'a', 'a'},      // vmovlps, vmovhlps
    {1, 0x12, 0x12, P, '0', 'm', 'a', 'a'},      // vmovlpd
    {1, 0x12, 0x12, S | D, 'a', 'a', 'a', 'u'},  // vmovsldup, vmovddup
    {1, 0x13, 0x13, N | P, '0', 'm', 'a', 'u'},
    {1, 0x14, 0x15, N | P, 'a', 'a', 'a', 'a'},
    {1, 0x16, 0x16, N, '0', 'a', 'a', 'a'},
    {1, 0x16, 0x16, P, '0', 'm', 'a', 'a'},
    {1, 0x16, 0x16, S, 'a', 'a', 'a', 'u'},
    {1, 0x17, 0x17, N | P, '0', 'm', 'a', 'u'},
    {1, 0x28, 0x29, N | P, 'a', 'a', 'a', 'u'},
    {1, 0x2A, 0x2A, S | D, 'a', 'a', 'a', 'a'},
    {1, 0x2B, 0x2B, N | P, 'a', 'm', 'a', 'u'},
    {1, 0x2C, 0x2D, S | D, 'a', 'a', 'a', 'u'},
    {1, 0x2E, 0x2F, N | P, 'a', 'a', 'a', 'u'},
    {1, 0x50, 0x50, N | P, 'a', 'r', 'a', 'u'},
    {1, 0x51, 0x51, N | P, 'a', 'a', 'a', 'u'},
    {1, 0x51, 0x51, S | D, 'a', 'a', 'a', 'a'},
    {1, 0x52, 0x53, N, 'a', 'a', 'a', 'u'},
    {1, 0x52, 0x53, S, 'a', 'a', 'a', 'a'},
    {1, 0x54, 0x57, N | P, 'a', 'a', 'a', 'a'},
    {1, 0x58, 0x59, ALL, 'a', 'a', 'a', 'a'},
    {1, 0x5A, 0x5A, N | P, 'a', 'a', 'a', 'u'},
    {1, 0x5A, 0x5A, S | D, 'a', 'a', 'a', 'a'},
    {1, 0x5B, 0x5B, N | P | S, 'a', 'a', 'a', 'u'},
    {1, 0x5C, 0x5F, ALL, 'a', 'a', 'a', 'a'},
    {1, 0x60, 0x6D, P, 'a', 'a', 'a', 'a'},
    {1, 0x6E, 0x6E, P, '0', 'a', 'a', 'u'},
    {1, 0x6F, 0x6F, P | S, 'a', 'a', 'a', 'u'},
    {1, 0x70, 0x70, P | S | D, 'a', 'a', 'a', 'u'},
    {1, 0x71, 0x72, P, 'a', 'r', 'a', 'a', 0x54},  // /2 /4 /6
    {1, 0x73, 0x73, P, 'a', 'r', 'a', 'a', 0xCC},  // /2 /3 /6 /7
    {1, 0x74, 0x76, P, 'a', 'a', 'a', 'a'},
    {1, 0x77, 0x77, N, 'a', 'a', 'a', 'u'},  // vzeroupper, vzeroall: no ModRM
    {1, 0x7C, 0x7D, P | D, 'a', 'a', 'a', 'a'},
    {1, 0x7E, 0x7E, P | S, '0', 'a', 'a', 'u'},
    {1, 0x7F, 0x7F, P | S, 'a', 'a', 'a', 'u'},
    {1, 0xAE, 0xAE, N, '0', 'm', 'a', 'u', 0x0C},  // vldmxcsr, vstmxcsr
    {1, 0xC2, 0xC2, ALL, 'a', 'a', 'a', 'a'},
    {1, 0xC4, 0xC4, P, '0', 'a', 'a', 'a'},
    {1, 0xC5, 0xC5, P, '0', 'r', 'a', 'u'},
    {1, 0xC6, 0xC6, N | P, 'a', 'a', 'a', 'a'},
    {1, 0xD0, 0xD0, P | D, 'a', 'a', 'a', 'a'},
    {1, 0xD1, 0xD5, P, 'a', 'a', 'a', 'a'},
    {1, 0xD6, 0xD6, P, '0', 'a', 'a', 'u'},
    {1, 0xD7, 0xD7, P, 'a', 'r', 'a', 'u'},
    {1, 0xD8, 0xE5, P, 'a', 'a', 'a', 'a'},
    {1, 0xE6, 0xE6, P | S | D, 'a', 'a', 'a', 'u'},
    {1, 0xE7, 0xE7, P, 'a', 'm', 'a', 'u'},
    {1, 0xE8, 0xEF, P, 'a', 'a', 'a', 'a'},
    {1, 0xF0, 0xF0, D, 'a', 'm', 'a', 'u'},
    {1, 0xF1, 0xF6, P, 'a', 'a', 'a', 'a'},
    {1, 0xF7, 0xF7, P, '0', 'r', 'a', 'u'},
    {1, 0xF8, 0xFE, P, 'a', 'a', 'a', 'a'},
    // 0F 38 map
    {2, 0x00, 0x0D, P, 'a', 'a', 'a', 'a'},
    {2, 0x0E, 0x0F, P, 'a', 'a', '0', 'u'},  // vtestps, vtestpd
    {2, 0x13, 0x13, P, 'a', 'a', '0', 'u'},  // vcvtph2ps
    {2, 0x16, 0x16, P, '1', 'a', '0', 'a'},  // vpermps
    {2, 0x17, 0x17, P, 'a', 'a', 'a', 'u'},  // vptest
    {2, 0x18, 0x18, P, 'a', 'a', '0', 'u'},  // vbroadcastss
    {2, 0x19, 0x19, P, '1', 'a', '0', 'u'},  // vbroadcastsd
    {2, 0x1A, 0x1A, P, '1', 'm', '0', 'u'},  // vbroadcastf128
    {2, 0x1C, 0x1E, P, 'a', 'a', 'a', 'u'},  // vpabs*
    {2, 0x20, 0x25, P, 'a', 'a', 'a', 'u'},  // vpmovsx*
    {2, 0x28, 0x29, P, 'a', 'a', 'a', 'a'},
    {2, 0x2A, 0x2A, P, 'a', 'm', 'a', 'u'},  // vmovntdqa
    {2, 0x2B, 0x2B, P, 'a', 'a', 'a', 'a'},
    {2, 0x2C, 0x2F, P, 'a', 'm', '0', 'a'},  // vmaskmovps/pd
    {2, 0x30, 0x35, P, 'a', 'a', 'a', 'u'},  // vpmovzx*
    {2, 0x36, 0x36, P, '1', 'a', '0', 'a'},  // vpermd
    {2, 0x37, 0x40, P, 'a', 'a', 'a', 'a'},
    {2, 0x41, 0x41, P, '0', 'a', 'a', 'u'},  // vphminposuw
    {2, 0x45, 0x45, P, 'a', 'a', 'a', 'a'},
    {2, 0x46, 0x46, P, 'a', 'a', '0', 'a'},
    {2, 0x47, 0x47, P, 'a', 'a', 'a', 'a'},
    {2, 0x58, 0x59, P, 'a', 'a', '0', 'u'},  // vpbroadcastd/q
    {2, 0x78, 0x79, P, 'a', 'a', '0', 'u'},  // vpbroadcastb/w
    {2, 0x8C, 0x8C, P, 'a', 'm', 'a', 'a'},  // vpmaskmov
    {2, 0x8E, 0x8E, P, 'a', 'm', 'a', 'a'},
    {2, 0x90, 0x93, P, 'a', 'v', 'a', 'a'},  // gathers
    {2, 0x96, 0x9F, P, 'a', 'a', 'a', 'a'},  // FMA
    {2, 0xA6, 0xAF, P, 'a', 'a', 'a', 'a'},
    {2, 0xB6, 0xBF, P, 'a', 'a', 'a', 'a'},
    {2, 0xDB, 0xDB, P, '0', 'a', 'a', 'u'},          // vaesimc
    {2, 0xDC, 0xDF, P, '0', 'a', 'a', 'a'},          // vaesenc ..
    {2, 0xF2, 0xF2, N, '0', 'a', 'a', 'a'},          // andn
    {2, 0xF3, 0xF3, N, '0', 'a', 'a', 'a', 0x0E},    // blsr, blsmsk, blsi
    {2, 0xF5, 0xF5, N | S | D, '0', 'a', 'a', 'a'},  // bzhi, pext, pdep
    {2, 0xF6, 0xF6, D, '0', 'a', 'a', 'a'},          // mulx
    {2, 0xF7, 0xF7, ALL, '0', 'a', 'a', 'a'},        // bextr, shlx, sarx, shrx
    // 0F 3A map (imm8)
    {3, 0x00, 0x01, P, '1', 'a', '1', 'u'},  // vpermq, vpermpd
    {3, 0x02, 0x02, P, 'a', 'a', '0', 'a'},  // vpblendd
    {3, 0x04, 0x05, P, 'a', 'a', '0', 'u'},  // vpermilps/pd
    {3, 0x06, 0x06, P, '1', 'a', '0', 'a'},  // vperm2f128
    {3, 0x08, 0x09, P, 'a', 'a', 'a', 'u'},  // vroundps/pd
    {3, 0x0A, 0x0F, P, 'a', 'a', 'a', 'a'},
    {3, 0x14, 0x17, P, '0', 'a', 'a', 'u'},  // vpextr*, vextractps
    {3, 0x18, 0x18, P, '1', 'a', '0', 'a'},  // vinsertf128
    {3, 0x19, 0x19, P, '1', 'a', '0', 'u'},  // vextractf128
    {3, 0x1D, 0x1D, P, 'a', 'a', '0', 'u'},  // vcvtps2ph
    {3, 0x20, 0x22, P, '0', 'a', 'a', 'a'},  // vpinsr*, vinsertps
    {3, 0x38, 0x38, P, '1', 'a', '0', 'a'},  // vinserti128
    {3, 0x39, 0x39, P, '1', 'a', '0', 'u'},  // vextracti128
    {3, 0x40, 0x40, P, 'a', 'a', 'a', 'a'},
    {3, 0x41, 0x41, P, '0', 'a', 'a', 'a'},
    {3, 0x42, 0x42, P, 'a', 'a', 'a', 'a'},
    {3, 0x44, 0x44, P, '0', 'a', 'a', 'a'},  // vpclmulqdq
    {3, 0x46, 0x46, P, '1', 'a', '0', 'a'},  // vperm2i128
    {3, 0x4A, 0x4C, P, 'a', 'a', '0', 'a'},  // vblendv*
    {3, 0x60, 0x63, P, '0', 'a', 'a', 'u'},  // vpcmp?str?
    {3, 0xDF, 0xDF, P, '0', 'a', 'a', 'u'},  // vaeskeygenassist
    {3, 0xF0, 0xF0, D, '0', 'a', 'a', 'u'},  // rorx
};

// EVEX: the common AVX-512 moves, logic and arithmetic.
constexpr VectorRule EvexRules[] = {
    {1, 0x10, 0x11, N, 'a', 'a', '0', 'u'},          // vmovups
    {1, 0x10, 0x11, P, 'a', 'a', '1', 'u'},          // vmovupd
    {1, 0x10, 0x11, S, 's', 'a', '0', 'm'},          // vmovss
    {1, 0x10, 0x11, D, 's', 'a', '1', 'm'},          // vmovsd
    {1, 0x28, 0x29, N, 'a', 'a', '0', 'u'},          // vmovaps
    {1, 0x28, 0x29, P, 'a', 'a', '1', 'u'},          // vmovapd
    {1, 0x2B, 0x2B, N, 'a', 'm', '0', 'u'},          // vmovntps
    {1, 0x2B, 0x2B, P, 'a', 'm', '1', 'u'},          // vmovntpd
    {1, 0x58, 0x59, N, 'a', 'a', '0', 'a'},          // vaddps, vmulps
    {1, 0x58, 0x59, P, 'a', 'a', '1', 'a'},          // vaddpd, vmulpd
    {1, 0x58, 0x59, S, 's', 'a', '0', 'a'},          // vaddss, vmulss
    {1, 0x58, 0x59, D, 's', 'a', '1', 'a'},          // vaddsd, vmulsd
    {1, 0x5C, 0x5F, N, 'a', 'a', '0', 'a'},          // vsubps .. vmaxps
    {1, 0x5C, 0x5F, P, 'a', 'a', '1', 'a'},          // vsubpd .. vmaxpd
    {1, 0x5C, 0x5F, S, 's', 'a', '0', 'a'},          // vsubss .. vmaxss
    {1, 0x5C, 0x5F, D, 's', 'a', '1', 'a'},          // vsubsd .. vmaxsd
    {1, 0x6F, 0x6F, P | S | D, 'a', 'a', 'a', 'u'},  // vmovdqa32/64, vmovdqu8/16/32/64
    {1, 0x7F, 0x7F, P | S | D, 'a', 'a', 'a', 'u'},
    {1, 0xD4, 0xD4, P, 'a', 'a', '1', 'a'},  // vpaddq
    {1, 0xDB, 0xDB, P, 'a', 'a', 'a', 'a'},  // vpandd/q
    {1, 0xDF, 0xDF, P, 'a', 'a', 'a', 'a'},  // vpandnd/q
    {1, 0xE7, 0xE7, P, 'a', 'm', '0', 'u'},  // vmovntdq
    {1, 0xEB, 0xEB, P, 'a', 'a', 'a', 'a'},  // vpord/q
    {1, 0xEF, 0xEF, P, 'a', 'a', 'a', 'a'},  // vpxord/q
    {1, 0xFA, 0xFA, P, 'a', 'a', '0', 'a'},  // vpsubd
    {1, 0xFB, 0xFB, P, 'a', 'a', '1', 'a'},  // vpsubq
    {1, 0xFE, 0xFE, P, 'a', 'a', '0', 'a'},  // vpaddd
};

template <size_t Count>
const VectorRule* FindRule(const VectorRule (&rules)[Count], uint8_t map, uint8_t op, uint8_t pp) {
    for (const VectorRule& r : rules) {
        if (r.map == map && op >= r.first && op <= r.last && (r.pp & pp) != 0) {
            return &r;
        }
    }
    return nullptr;
}

// VEX (C4/C5) and EVEX (62) encoded instructions.
bool DecodeVector(Cursor& c, const Prefixes& px, uint8_t escape, Instruction* out) {
    // 66, F2, F3, F0 or REX before a VEX or EVEX prefix make the instruction invalid.
    if (px.opSize || px.rep || px.lock || px.rex) {
        return false;
    }
    const bool evex = escape == 0x62;
    uint8_t b1, b2 = 0, b3 = 0;
    if (!c.Next(&b1)) {
        return false;
    }
    uint8_t map;
    if (escape == 0xC5) {
        map = 1;
        b2 = b1;  // W0, the vvvv / L / pp byte
    } else if (escape == 0xC4) {
        if (!c.Next(&b2)) {
            return false;
        }
        map = b1 & 0x1F;
    } else {
        if (!c.Next(&b2) || !c.Next(&b3)) {
            return false;
        }
        if ((b1 & 0x0C) != 0 || (b2 & 0x04) == 0) {
            return false;  // reserved bits
        }
        map = b1 & 0x03;
    }
    if (map < 1 || map > 3) {
        return false;
    }
    const uint8_t pp = static_cast<uint8_t>(1u << (b2 & 3));  // N, P, S, D
    const bool w = escape != 0xC5 && (b2 & 0x80) != 0;
    uint8_t op;
    if (!c.Next(&op)) {
        return false;
    }
    out->opcode = op;
    out->opcodeMap = map;

    const VectorRule* rule =
        evex ? FindRule(EvexRules, map, op, pp) : FindRule(VexRules, map, op, pp);
    if (rule == nullptr) {
        return false;
    }
    // vvvv (and EVEX.V') hold 1111 / 1 when they name no operand.
    const bool vvvvUnused = (b2 & 0x78) == 0x78 && (!evex || (b3 & 0x08) != 0);
    if (rule->w != 'a' && (rule->w == '1') != w) {
        return false;
    }
    if (evex) {
        const uint8_t ll = (b3 >> 5) & 3;
        if ((b3 & 0x10) != 0) {
            return false;  // broadcast / rounding: not taken
        }
        if (ll == 3 || (rule->l == 's' && ll != 0)) {
            return false;
        }
    } else {
        const bool l = (b2 & 0x04) != 0;
        if (rule->l != 'a' && (rule->l == '1') != l) {
            return false;
        }
    }
    if (!evex && map == 1 && op == 0x77) {
        return vvvvUnused;  // vzeroupper / vzeroall
    }

    if (!ReadModRM(c, px, out)) {
        return false;
    }
    const bool isReg = ModIsReg(out);
    if ((rule->mod == 'm' && isReg) || (rule->mod == 'r' && !isReg)) {
        return false;
    }
    if ((rule->v == 'u' || (rule->v == 'm' && !isReg)) && !vvvvUnused) {
        return false;
    }
    if (evex && !isReg) {
        // EVEX.X on a memory operand is honoured by disassemblers only as a SIB index
        // extension beside a plain base; other combinations are refused.
        if ((b1 & 0x40) == 0 && ((out->modrm & 7) != 4 || (b1 & 0x20) == 0)) {
            return false;
        }
        // Zeroing-masking cannot apply to a memory destination.
        const bool store = op == 0x11 || op == 0x29 || op == 0x2B || op == 0x7F || op == 0xE7;
        if (store && (b3 & 0x80) != 0) {
            return false;
        }
    }
    if (evex && (b3 & 0x87) != 0) {
        // Non-temporal stores take no mask. Of the masked vmovss/vmovsd forms, disassemblers
        // agree only on merging register to register (10 /r, mod=3); the rest are refused.
        if (op == 0x2B || op == 0xE7) {
            return false;
        }
        if ((op == 0x10 || op == 0x11) && (pp & (S | D)) != 0 &&
            (op == 0x11 || !isReg || (b3 & 0x80) != 0)) {
            return false;
        }
    }
    if (rule->mod == 'v' && (isReg || (out->modrm & 7) != 4)) {
        return false;
    }
    if ((rule->regs & (1u << ModReg(out))) == 0) {
        return false;
    }
    const bool imm = map == 3 || (map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xC2 ||
                                               op == 0xC4 || op == 0xC5 || op == 0xC6));
    return !imm || c.Skip(1);
}

// Whether a LOCK prefix is allowed: read-modify-write instructions with a memory destination.
bool Lockable(const Instruction* in) {
    if (!in->hasModRM || ModIsReg(in)) {
        return false;
    }
    const uint8_t reg = ModReg(in);
    const uint8_t op = in->opcode;
    if (in->opcodeMap == 0) {
        if (op < 0x40) {
            return (op & 7) <= 1 && op != 0x38 && op != 0x39;  // not cmp
        }
        switch (op) {
            case 0x80:
            case 0x81:
            case 0x83:
                return reg != 7;
            case 0x86:
            case 0x87:
                return true;
            case 0xF6:
            case 0xF7:
                return reg == 2 || reg == 3;
            case 0xFE:
            case 0xFF:
                return reg <= 1;
            default:
                return false;
        }
    }
    if (in->opcodeMap == 1) {
        switch (op) {
            case 0xAB:
            case 0xB0:
            case 0xB1:
            case 0xB3:
            case 0xBB:
            case 0xC0:
            case 0xC1:
                return true;
            case 0xBA:
                return reg >= 5;
            case 0xC7:
                return reg == 1;
            default:
                return false;
        }
    }
    return false;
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

// --- The common shapes, straight from a table ------------------------------------------------
//
// Most of a function's instructions have no legacy prefix, at most a REX, and an opcode whose
// operands the maps above give plainly, or are a relative branch, a return, an int3 or a nop.
// Those are decoded here from one byte of table per opcode, without the general decoder's
// prefix and map walk; everything else goes to that decoder, with which this path agrees on
// every field (the differential test compares the two).

enum Shape : uint8_t {
    Slow = 0,  // the full decoder decides
    Plain,     // the layout in the shape's operand bits
    JccRel8,
    JmpRel8,
    CallRel32,
    JmpRel32,
    JccRel32,
    Ret,
    Int3,
    Nop90,
    MovImm,  // B8..BF: imm64 with REX.W, else imm32
    Group,   // a ModRM that selects the instruction (GroupImmediate)
};

// A shape in the high nibble; for Plain, the ModRM flag and the immediate's size below it.
constexpr uint8_t HasModRM = 8;
constexpr uint8_t ImmMask = 7;

constexpr uint8_t PlainShape(char layout) {
    switch (layout) {
        case '.':
            return Plain << 4;
        case 'm':
            return Plain << 4 | HasModRM;
        case 'b':
            return Plain << 4 | HasModRM | 1;
        case 'z':
            return Plain << 4 | HasModRM | 4;  // no 66 on this path: imm32
        case 'i':
            return Plain << 4 | 1;
        case 'w':
            return Plain << 4 | 2;
        case 'Z':
            return Plain << 4 | 4;
        default:
            return Slow;
    }
}

struct ShapeTables {
    uint8_t map0[256];
    uint8_t map1[256];
};

constexpr ShapeTables MakeShapes() {
    ShapeTables t{};
    for (int op = 0; op < 256; ++op) {
        uint8_t shape = PlainShape(Map0[op]);
        if (op >= 0x70 && op <= 0x7F) {
            shape = JccRel8 << 4;
        } else if (op >= 0xB8 && op <= 0xBF) {
            shape = MovImm << 4;
        } else if (op == 0xEB) {
            shape = JmpRel8 << 4;
        } else if (op == 0xE8) {
            shape = CallRel32 << 4;
        } else if (op == 0xE9) {
            shape = JmpRel32 << 4;
        } else if (op == 0xC3) {
            shape = Ret << 4;
        } else if (op == 0xCC) {
            shape = Int3 << 4;
        } else if (op == 0x90) {
            shape = Nop90 << 4;
        } else if (op == 0x8D || op == 0x8F || op == 0xC6 || op == 0xC7 || op == 0xF6 ||
                   op == 0xF7 || op == 0xFE || op == 0xFF) {
            shape = Group << 4 | HasModRM;
        }
        t.map0[op] = shape;
        // 0F xx with no prefix: the plain layouts valid without one (the operand kind is
        // checked after the ModRM), and the rel32 conditional jumps.
        const char allowed = Map1Prefixes[op];
        const uint8_t mask =
            allowed == '-'
                ? uint8_t{ALL}
                : static_cast<uint8_t>(allowed <= '9' ? allowed - '0' : allowed - 'A' + 10);
        t.map1[op] = (mask & N) ? PlainShape(Map1[op]) : uint8_t{Slow};
        if (op >= 0x80 && op <= 0x8F) {
            t.map1[op] = JccRel32 << 4;
        }
    }
    return t;
}

constexpr ShapeTables Shapes = MakeShapes();

// The instruction at `code` when it has a common shape: 1 decoded, 0 refused (bytes missing),
// -1 not a common shape (the full decoder is to look).
int DecodeCommon(const uint8_t* code, size_t limit, Instruction* out) {
    size_t pos = 0;
    uint8_t rex = 0;
    uint8_t op = code[0];
    if ((op & 0xF0) == 0x40) {
        if (limit < 2) {
            return 0;
        }
        rex = op;
        op = code[1];
        pos = 1;
    }
    uint8_t shape;
    uint8_t map = 0;
    if (op == 0x0F) {
        if (pos + 2 > limit) {
            return -1;
        }
        op = code[pos + 1];
        shape = Shapes.map1[op];
        map = 1;
        pos += 2;
    } else {
        shape = Shapes.map0[op];
        pos += 1;
    }
    if (shape == Slow) {
        return -1;
    }
    out->opcode = op;
    out->opcodeMap = map;
    const uint8_t kind = shape >> 4;
    // Most instructions are plain; the rest are told apart by comparisons rather than a
    // jump table, whose indirect jump the processor mispredicts from one instruction to the
    // next.
    if (kind != Plain && kind != Group) {
        size_t size = 0;
        if (kind <= JccRel32) {
            size = kind <= JmpRel8 ? 1 : 4;
            out->branch = kind == JccRel8     ? BranchKind::JccRel8
                          : kind == JmpRel8   ? BranchKind::JmpRel8
                          : kind == CallRel32 ? BranchKind::CallRel32
                          : kind == JmpRel32  ? BranchKind::JmpRel32
                                              : BranchKind::JccRel32;
            out->immOffset = static_cast<uint8_t>(pos);
            out->immSize = static_cast<uint8_t>(size);
        } else if (kind == MovImm) {
            size = (rex & 8) ? 8 : 4;
        } else {
            out->isRet = kind == Ret;
            out->isInt3 = kind == Int3;
            out->isNop = kind == Nop90 && (rex & 1) == 0;  // REX.B makes it xchg r8, rax
        }
        if (pos + size > limit) {
            return 0;
        }
        out->length = static_cast<uint8_t>(pos + size);
        return 1;
    }
    if (shape & HasModRM) {
        if (pos >= limit) {
            return 0;
        }
        const uint8_t modrm = code[pos++];
        out->hasModRM = true;
        out->modrm = modrm;
        const uint8_t mod = modrm >> 6;
        const uint8_t rm = modrm & 7;
        if (mod != 3) {
            size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
            if (rm == 4) {
                if (pos >= limit) {
                    return 0;
                }
                if (mod == 0 && (code[pos] & 7) == 5) {
                    disp = 4;
                }
                ++pos;
            } else if (mod == 0 && rm == 5) {
                out->ripRelative = true;
                out->dispOffset = static_cast<uint8_t>(pos);
                disp = 4;
            }
            pos += disp;
        }
        if (map == 1 && !Map1OperandValid(op, N, mod == 3)) {
            return -1;
        }
        if (kind == Group) {
            const int immediate = GroupImmediate(op, modrm, 4);
            if (immediate < 0) {
                return -1;
            }
            out->isIndirectJmp = IsIndirectJmp(op, modrm);
            pos += static_cast<size_t>(immediate);
        }
    }
    pos += shape & ImmMask;
    if (pos > limit) {
        return 0;
    }
    out->length = static_cast<uint8_t>(pos);
    return 1;
}

}  // namespace

bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out) noexcept {
    if (code == nullptr || out == nullptr || available == 0) {
        return false;
    }
    *out = Instruction{};
    if (const int common = DecodeCommon(code, available < MaxLength ? available : MaxLength, out);
        common >= 0) {
        return common == 1;
    }
    return DecodeFull(code, available, out);
}

bool DecodeFull(const uint8_t* code, size_t available, Instruction* out) noexcept {
    if (code == nullptr || out == nullptr) {
        return false;
    }
    *out = Instruction{};
    Cursor c(code, available);
    Prefixes px;
    uint8_t b;
    for (;;) {
        if (!c.Peek(&b)) {
            return false;
        }
        if (!IsLegacyPrefix(b)) {
            break;
        }
        c.Skip(1);
        px.last = b;
        ++px.count;
        if (b == 0x66) {
            px.opSize = true;
        } else if (b == 0x67) {
            px.addrSize = true;
        } else if (b == 0xF0) {
            px.lock = true;
        } else if (b == 0xF2 || b == 0xF3) {
            if (px.rep != 0 && px.rep != b) {
                px.bothReps = true;
            }
            px.rep = b;
        }
    }
    if (b >= 0x40 && b <= 0x4F) {
        px.rex = b;
        c.Skip(1);
        if (!c.Peek(&b)) {
            return false;
        }
        // A REX that does not directly precede the opcode is ignored by the processor:
        // such bytes are refused rather than decoded two ways.
        if (IsLegacyPrefix(b) || (b >= 0x40 && b <= 0x4F)) {
            return false;
        }
    }
    c.Skip(1);  // the opcode byte, in b

    bool ok;
    if (b == 0xC4 || b == 0xC5 || b == 0x62) {
        ok = DecodeVector(c, px, b, out);
    } else if (b == 0x0F) {
        uint8_t op;
        if (!c.Next(&op)) {
            return false;
        }
        if (op == 0x38 || op == 0x3A) {
            uint8_t op3;
            if (!c.Next(&op3)) {
                return false;
            }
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
    if (!ok) {
        return false;
    }
    if (px.lock && !Lockable(out)) {
        return false;
    }
    out->length = static_cast<uint8_t>(c.pos());
    return true;
}

}  // namespace hook_engine
