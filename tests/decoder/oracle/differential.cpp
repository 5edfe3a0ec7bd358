// Differential test of the hook engine's instruction decoder against Capstone.
//
// Every instruction of the code sections of the 64-bit PE files in a directory (Wine's own
// DLLs) is decoded by both, in a linear sweep; then a uniformly random byte stream and random
// instruction-shaped samples, each also cut short. Whenever our decoder accepts bytes,
// Capstone must accept them too, with the same length, the same RIP-relative displacement
// offset, the same relative-branch kind and displacement, the same ModRM byte and the same
// ret / int3 / nop / indirect-jmp classification. Instructions Capstone decodes but we refuse
// give the coverage figure. The random samples are decoded from just before a guard page,
// so a read past the bytes offered crashes the test.
//
// Usage: decoder_differential <pe-directory> [random-MB] [samples-millions] [seed]
// Exits 1 on any disagreement or when the directory holds no 64-bit PE code.
#include <capstone/capstone.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"

namespace {

using hook_engine::BranchKind;
using hook_engine::DecodeFull;
using hook_engine::DecodeInstruction;
using hook_engine::Instruction;

// Caps only the stored texts. The disagreement counters go on counting, so the FAIL total can be
// larger than the number of DISAGREEMENT lines printed.
constexpr size_t ShownDisagreements = 25;

// Each worker thread writes to a Stats of its own for each part of the test, so the counters need
// neither atomics nor a lock. In one Stats, compared equals accepted plus the sum of the counts in
// refused, because CompareAt takes exactly one of those two paths once Capstone has decoded.
struct Stats {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t compared = 0;       // instructions Capstone decoded
    uint64_t accepted = 0;       // ... that we accepted too
    uint64_t undecodable = 0;    // positions Capstone refuses
    uint64_t disagreements = 0;  // different length or class, or accepted where Capstone refuses
    std::map<std::string, uint64_t> refused;  // mnemonics Capstone decodes and we refuse

    // Merges a finished thread's counts. A mnemonic not yet in the map starts at zero through
    // operator[], so two maps with different keys add up correctly.
    void Add(const Stats& o) {
        files += o.files;
        bytes += o.bytes;
        compared += o.compared;
        accepted += o.accepted;
        undecodable += o.undecodable;
        disagreements += o.disagreements;
        for (const auto& [k, v] : o.refused) {
            refused[k] += v;
        }
    }
};

// Guards Reports while the workers run. main reads Reports without it, but only after joining them
// all.
std::mutex ReportMutex;
std::vector<std::string> Reports;

// The buffer fits two digits, a space and the terminator. With n == 0 the pointer is not touched
// and the result is empty, which is what the setup failures rely on when they pass nullptr and 0.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", p[i]);
        s += buf;
    }
    if (!s.empty()) {
        s.pop_back();
    }
    return s;
}

// The counter belongs to the calling thread and is raised outside the lock; only the shared list
// needs it. At most 15 bytes are shown, the longest an x86 instruction can be, so the dump may run
// on past the instruction in question. Setup failures come through here too, which makes them
// count against the run.
void Report(Stats& stats, const std::string& where, const uint8_t* p, size_t avail,
            const std::string& what) {
    ++stats.disagreements;
    std::lock_guard<std::mutex> lock(ReportMutex);
    if (Reports.size() < ShownDisagreements) {
        Reports.push_back(where + ": [" + Hex(p, std::min<size_t>(avail, 15)) + "] " + what);
    }
}

const char* KindName(BranchKind k) {
    switch (k) {
        case BranchKind::None:
            return "none";
        case BranchKind::JmpRel8:
            return "jmp8";
        case BranchKind::JmpRel32:
            return "jmp32";
        case BranchKind::JccRel8:
            return "jcc8";
        case BranchKind::JccRel32:
            return "jcc32";
        case BranchKind::CallRel32:
            return "call32";
        case BranchKind::LoopRel8:
            return "loop8";
        case BranchKind::JrcxzRel8:
            return "jrcxz8";
    }
    // Reached only for a value that matches no enumerator. Since the switch has no default,
    // compilers that warn about unhandled enumerators can point at a kind added later.
    return "?";
}

// Only the flag-testing jumps belong here. Jumps that test the count register and the loop family
// have other encodings, so FromCapstone handles jrcxz and the loops by id and lets the rest fall
// through to a refusal.
bool IsJcc(unsigned id) {
    switch (id) {
        case X86_INS_JAE:
        case X86_INS_JA:
        case X86_INS_JBE:
        case X86_INS_JB:
        case X86_INS_JE:
        case X86_INS_JGE:
        case X86_INS_JG:
        case X86_INS_JLE:
        case X86_INS_JL:
        case X86_INS_JNE:
        case X86_INS_JNO:
        case X86_INS_JNP:
        case X86_INS_JNS:
        case X86_INS_JO:
        case X86_INS_JP:
        case X86_INS_JS:
            return true;
        default:
            return false;
    }
}

// What our decoder must say about an instruction Capstone decoded.
struct Expected {
    bool acceptable = true;  // false: an instruction we must refuse (xbegin, jecxz, eip-relative)
    bool ripRelative = false;
    // Filled and compared only when ripRelative is set.
    uint8_t dispOffset = 0;
    BranchKind branch = BranchKind::None;
    // This offset and immSize are filled only for relative branches; CompareAt ignores them while
    // branch is None, so other immediates are not checked.
    uint8_t immOffset = 0;
    uint8_t immSize = 0;
    bool hasModRM = false;
    uint8_t modrm = 0;
    bool isRet = false;
    bool isInt3 = false;
    bool isNop = false;
    bool isIndirectJmp = false;
};

// Needs an instruction just decoded with CS_OPT_DETAIL on, since everything beyond the id comes
// from insn->detail. For 48 8B 05 and four displacement bytes it yields ripRelative, dispOffset 3
// and modrm 0x05.
Expected FromCapstone(csh handle, const cs_insn* insn) {
    Expected e;
    const cs_x86& x = insn->detail->x86;
    bool memOperand = false;
    for (uint8_t i = 0; i < x.op_count; ++i) {
        if (x.operands[i].type != X86_OP_MEM) {
            continue;
        }
        memOperand = true;
        const x86_reg base = x.operands[i].mem.base;
        if (base == X86_REG_RIP) {
            e.ripRelative = true;
            e.dispOffset = x.encoding.disp_offset;
        } else if (base == X86_REG_EIP) {
            e.acceptable = false;  // [eip+disp32] cannot be relocated as RIP-relative
        }
    }
    // Capstone's group decides that this is a relative branch, the id picks the family and the
    // immediate size picks the short or near form: EB has one byte and gives JmpRel8, E9 has four
    // and gives JmpRel32. A two-byte immediate is labelled as the near form here too, but the size
    // test below marks it unacceptable.
    if (cs_insn_group(handle, insn, X86_GRP_BRANCH_RELATIVE)) {
        const unsigned id = insn->id;
        const uint8_t size = x.encoding.imm_size;
        if (id == X86_INS_JMP) {
            e.branch = size == 1 ? BranchKind::JmpRel8 : BranchKind::JmpRel32;
        } else if (IsJcc(id)) {
            e.branch = size == 1 ? BranchKind::JccRel8 : BranchKind::JccRel32;
        } else if (id == X86_INS_CALL) {
            e.branch = BranchKind::CallRel32;
        } else if (id == X86_INS_LOOP || id == X86_INS_LOOPE || id == X86_INS_LOOPNE) {
            e.branch = BranchKind::LoopRel8;
        } else if (id == X86_INS_JRCXZ) {
            e.branch = BranchKind::JrcxzRel8;
        } else {
            e.acceptable = false;
        }
        e.immOffset = x.encoding.imm_offset;
        e.immSize = size;
        if (size != 1 && size != 4) {
            e.acceptable = false;  // rel16 forms
        }
        if (e.branch == BranchKind::CallRel32 && size != 4) {
            e.acceptable = false;
        }
    }
    // Offset 0 can stand for "no ModRM", because the first byte of an instruction is a prefix or
    // an opcode, never its ModRM.
    if (x.encoding.modrm_offset != 0) {
        e.hasModRM = true;
        e.modrm = insn->bytes[x.encoding.modrm_offset];
    }
    e.isRet = insn->id == X86_INS_RET;
    e.isInt3 = insn->id == X86_INS_INT3;
    // The multi-byte form counts only with 0 in the reg field of its ModRM. In 0F 1F 44 00 00 the
    // ModRM 0x44 has reg 0, so it is a nop; in 0F 1F C8 the reg field is 1, so isNop stays false.
    if (insn->id == X86_INS_NOP) {
        const uint8_t* op = x.opcode;
        e.isNop = op[0] == 0x90 || (op[0] == 0x0F && op[1] == 0x1F && ((x.modrm >> 3) & 7) == 0);
    }
    // Must come after the branch kind is set, as that is what rules out EB and E9. What remains
    // are jumps through memory or through a single operand such as jmp rax.
    e.isIndirectJmp = (insn->id == X86_INS_JMP || insn->id == X86_INS_LJMP) &&
                      e.branch == BranchKind::None && (memOperand || x.op_count == 1);
    return e;
}

bool SameDecoding(const Instruction& a, const Instruction& b) {
    return a.length == b.length && a.ripRelative == b.ripRelative &&
           (!a.ripRelative || a.dispOffset == b.dispOffset) && a.branch == b.branch &&
           (a.branch == BranchKind::None ||
            (a.immOffset == b.immOffset && a.immSize == b.immSize)) &&
           a.opcode == b.opcode && a.opcodeMap == b.opcodeMap && a.hasModRM == b.hasModRM &&
           (!a.hasModRM || a.modrm == b.modrm) && a.isRet == b.isRet && a.isInt3 == b.isInt3 &&
           a.isNop == b.isNop && a.isIndirectJmp == b.isIndirectJmp;
}

// Compares one position; `mine` holds the same `avail` bytes as `p`, for our decoder (a copy
// before a guard page, or `p` itself). Returns Capstone's length, 0 when Capstone refused.
size_t CompareAt(csh handle, cs_insn* insn, const uint8_t* p, const uint8_t* mine, size_t avail,
                 uint64_t address, Stats& stats, const char* where) {
    const uint8_t* code = p;
    size_t size = avail;
    uint64_t addr = address;
    const bool csOk = cs_disasm_iter(handle, &code, &size, &addr, insn);
    Instruction ours;
    const bool ourOk = DecodeInstruction(mine, avail, &ours);
    auto place = [&] {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s+0x%llx", where,
                      static_cast<unsigned long long>(address));
        return std::string(buf);
    };
    // The table of common shapes must say exactly what the full decoder says, accepted or not.
    Instruction full;
    const bool fullOk = DecodeFull(mine, avail, &full);
    if (fullOk != ourOk || (ourOk && !SameDecoding(ours, full))) {
        Report(stats, place(), p, avail,
               "the common-shape path and the full decoder differ (" +
                   std::to_string(ourOk ? ours.length : 0) + " vs " +
                   std::to_string(fullOk ? full.length : 0) + ")");
    }
    if (!csOk) {
        ++stats.undecodable;
        if (ourOk) {
            Report(stats, place(), p, avail,
                   "accepted (length " + std::to_string(ours.length) + ") but Capstone refuses");
        }
        return 0;
    }
    ++stats.compared;
    if (!ourOk) {
        ++stats.refused[insn->mnemonic];
        return insn->size;
    }
    ++stats.accepted;
    const Expected e = FromCapstone(handle, insn);
    std::string diff;
    auto check = [&](bool same, const std::string& what) {
        if (!same) {
            diff += (diff.empty() ? "" : "; ") + what;
        }
    };
    check(e.acceptable, "must be refused");
    check(ours.length == insn->size,
          "length " + std::to_string(ours.length) + " vs " + std::to_string(insn->size));
    check(ours.ripRelative == e.ripRelative && (!e.ripRelative || ours.dispOffset == e.dispOffset),
          "rip " + std::to_string(ours.ripRelative) + "@" + std::to_string(ours.dispOffset) +
              " vs " + std::to_string(e.ripRelative) + "@" + std::to_string(e.dispOffset));
    check(ours.branch == e.branch && (e.branch == BranchKind::None ||
                                      (ours.immOffset == e.immOffset && ours.immSize == e.immSize)),
          std::string("branch ") + KindName(ours.branch) + "@" + std::to_string(ours.immOffset) +
              "/" + std::to_string(ours.immSize) + " vs " + KindName(e.branch) + "@" +
              std::to_string(e.immOffset) + "/" + std::to_string(e.immSize));
    check(ours.hasModRM == e.hasModRM && (!e.hasModRM || ours.modrm == e.modrm),
          "modrm " + std::to_string(ours.hasModRM) + "/" + std::to_string(ours.modrm) + " vs " +
              std::to_string(e.hasModRM) + "/" + std::to_string(e.modrm));
    check(ours.isRet == e.isRet, "ret");
    check(ours.isInt3 == e.isInt3, "int3");
    check(ours.isNop == e.isNop, "nop");
    check(ours.isIndirectJmp == e.isIndirectJmp, "indirect jmp");
    if (!diff.empty()) {
        Report(stats, place(), p, avail,
               std::string(insn->mnemonic) + " " + insn->op_str + ": " + diff);
    }
    return insn->size;
}

// The executable sections of a PE32+ AMD64 image (file offset, size, RVA); empty for
// anything else.
struct Section {
    // offset and size lie within the file, since CodeSections clamps them. rva is used only to
    // label positions in reports.
    uint32_t offset, size, rva;
};

template <typename T>
bool Read(const std::vector<uint8_t>& f, size_t at, T* v) {
    // Testing the start first keeps the subtraction from wrapping. With a 64-byte file, a 4-byte
    // read at 62 finds 2 bytes left and fails, leaving *v as it was. The memcpy allows unaligned
    // offsets and takes the bytes in the host's order, so the little-endian PE fields need a
    // little-endian host.
    if (at > f.size() || f.size() - at < sizeof(T)) {
        return false;
    }
    std::memcpy(v, f.data() + at, sizeof(T));
    return true;
}

std::vector<Section> CodeSections(const std::vector<uint8_t>& f) {
    constexpr uint32_t CntCode = 0x00000020, MemExecute = 0x20000000;
    std::vector<Section> out;
    uint16_t mz, machine, count, optSize, magic;
    uint32_t peOff, sig;
    // The DOS header must start with "MZ", and its field at 0x3C gives the position of the PE
    // signature.
    if (!Read(f, 0, &mz) || mz != 0x5A4D || !Read(f, 0x3C, &peOff)) {
        return out;
    }
    if (!Read(f, peOff, &sig) || sig != 0x00004550) {
        return out;
    }
    // peOff comes from the file and may be close to 4 GiB. Widening it before the addition keeps
    // the sum from wrapping to a small offset that would pass the bounds check.
    if (!Read(f, size_t{peOff} + 4, &machine) || machine != 0x8664) {
        return out;
    }
    if (!Read(f, size_t{peOff} + 6, &count) || !Read(f, size_t{peOff} + 20, &optSize)) {
        return out;
    }
    if (!Read(f, size_t{peOff} + 24, &magic) || magic != 0x20B) {
        return out;
    }
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header. With peOff 0x80 and optSize 0xF0 it starts at 0x188, and each entry takes 40 bytes.
    size_t sec = size_t{peOff} + 24 + optSize;
    for (uint16_t i = 0; i < count; ++i, sec += 40) {
        uint32_t vsize, rva, rawSize, rawOff, flags;
        // A table that runs past the end of the file stops the loop, but the sections already
        // found are kept.
        if (!Read(f, sec + 8, &vsize) || !Read(f, sec + 12, &rva) || !Read(f, sec + 16, &rawSize) ||
            !Read(f, sec + 20, &rawOff) || !Read(f, sec + 36, &flags)) {
            break;
        }
        // Either flag is enough. Skipping a section whose data starts at or past the end of the
        // file also keeps f.size() - rawOff below from wrapping.
        if ((flags & (CntCode | MemExecute)) == 0 || rawOff >= f.size()) {
            continue;
        }
        // The raw data is padded to the file alignment; the virtual size is the real extent.
        uint32_t size = rawSize;
        if (vsize != 0 && vsize < size) {
            size = vsize;
        }
        // The sweep indexes the file data directly with this size, so it must not reach beyond the
        // bytes really read.
        size = static_cast<uint32_t>(std::min<size_t>(size, f.size() - rawOff));
        if (size != 0) {
            out.push_back({rawOff, size, rva});
        }
    }
    return out;
}

// Owns a Capstone handle and one instruction buffer that each decode overwrites. Every sweep
// creates its own, so threads share neither. Check ok() before use: it is false when either the
// open or the allocation failed.
struct Disassembler {
    csh handle = 0;
    cs_insn* insn = nullptr;
    Disassembler() {
        if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
            return;
        }
        // Must precede cs_malloc, which allocates the detail record only while the option is on;
        // without it FromCapstone would have no detail to read.
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
        insn = cs_malloc(handle);
    }
    ~Disassembler() {
        if (insn != nullptr) {
            cs_free(insn, 1);
        }
        if (handle != 0) {
            cs_close(&handle);
        }
    }
    // A copy would free the same buffer and close the same handle twice.
    Disassembler(const Disassembler&) = delete;
    Disassembler& operator=(const Disassembler&) = delete;
    bool ok() const { return insn != nullptr; }
};

void SweepFiles(const std::vector<std::filesystem::path>& files, std::atomic<size_t>& next,
                Stats& stats) {
    Disassembler cs;
    if (!cs.ok()) {
        Report(stats, "capstone", nullptr, 0, "cannot open Capstone");
        return;
    }
    // All workers draw indices from the shared counter, so each file goes to exactly one thread
    // and a thread with small files simply takes more. A file that cannot be read gives an empty
    // vector, hence no sections, and is skipped.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        std::ifstream in(files[i], std::ios::binary);
        const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
        const std::vector<Section> sections = CodeSections(f);
        if (sections.empty()) {
            continue;
        }
        ++stats.files;
        const std::string name = files[i].filename().string();
        for (const Section& s : sections) {
            stats.bytes += s.size;
            const uint8_t* base = f.data() + s.offset;
            for (size_t off = 0; off < s.size;) {
                const size_t n = CompareAt(cs.handle, cs.insn, base + off, base + off, s.size - off,
                                           s.rva + off, stats, name.c_str());
                // Follows Capstone's length even where ours differs. After a refusal it moves on
                // one byte, so the sweep gets past data embedded in code and falls back into step
                // with the instructions.
                off += n ? n : 1;
            }
        }
    }
}

// A uniformly random byte stream, swept like a code section.
void SweepRandom(uint64_t seed, size_t bytes, Stats& stats) {
    Disassembler cs;
    if (!cs.ok()) {
        return;
    }
    // The standard fixes this generator's sequence, so the same seed and size give the same bytes.
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> buf(bytes);
    for (auto& b : buf) {
        b = static_cast<uint8_t>(rng());
    }
    stats.bytes += bytes;
    for (size_t off = 0; off < bytes;) {
        const size_t n = CompareAt(cs.handle, cs.insn, buf.data() + off, buf.data() + off,
                                   bytes - off, off, stats, "random");
        off += n ? n : 1;
    }
}

// Two pages, the second inaccessible; bytes are placed at the very end of the first.
class GuardedBuffer {
public:
    GuardedBuffer() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            return;
        }
        base_ = static_cast<uint8_t*>(m);
        // If the second page cannot be protected, the mapping is released and ok() turns false, as
        // the buffer would no longer catch an overread.
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) {
            munmap(base_, 2 * page_);
        }
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    bool ok() const { return base_ != nullptr; }
    // Needs ok() and n no larger than a page. With 4096-byte pages and n = 15 the copy starts at
    // offset 4081, and the byte after it, at 4096, faults. The next call overwrites the tail of
    // the page, so use a returned pointer before placing again.
    const uint8_t* Place(const uint8_t* bytes, size_t n) {
        uint8_t* at = base_ + page_ - n;
        std::memcpy(at, bytes, n);
        return at;
    }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

// Random instruction-shaped samples: a few prefixes, maybe REX, an escape into one of the
// opcode maps or a VEX/EVEX prefix, then random bytes. These reach the rarer maps far more
// often than uniform bytes do. Each decoded sample is tried again cut short.
void SweepSamples(uint64_t seed, size_t samples, Stats& stats) {
    Disassembler cs;
    GuardedBuffer guard;
    if (!cs.ok() || !guard.ok()) {
        Report(stats, "setup", nullptr, 0, "cannot open Capstone or map a guard page");
        return;
    }
    static const uint8_t Prefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E,
                                       0x3E, 0x26, 0x36, 0x64, 0x65};
    std::mt19937_64 rng(seed);
    uint8_t buf[15];
    for (size_t i = 0; i < samples; ++i) {
        size_t n = 0;
        const uint64_t r = rng();
        // The low three bits of r give 0 prefixes for 0 to 3, one for 4 and 5, two for 6 and three
        // for 7. Separate bits of r make the later choices, which keeps them independent. Even
        // three prefixes, a REX and a two-byte escape take only 6 of the 15 bytes.
        const unsigned prefixCount = (r & 7) < 4 ? 0 : (r & 7) < 6 ? 1 : (r & 7) - 4;
        for (unsigned k = 0; k < prefixCount; ++k) {
            buf[n++] = Prefixes[rng() % sizeof Prefixes];
        }
        if ((r >> 3) & 1) {
            buf[n++] = static_cast<uint8_t>(0x40 | (rng() & 0xF));
        }
        // Of eight equally likely values, two add no escape, two add 0F and one goes to each
        // remaining form; bit 7 then chooses between C4 and C5.
        switch ((r >> 4) % 8) {
            case 0:
            case 1:
                break;
            case 2:
            case 3:
                buf[n++] = 0x0F;
                break;
            case 4:
                buf[n++] = 0x0F;
                buf[n++] = 0x38;
                break;
            case 5:
                buf[n++] = 0x0F;
                buf[n++] = 0x3A;
                break;
            case 6:
                buf[n++] = ((r >> 7) & 1) ? 0xC4 : 0xC5;
                break;
            default:
                buf[n++] = 0x62;
                break;
        }
        while (n < sizeof buf) {
            buf[n++] = static_cast<uint8_t>(rng());
        }
        stats.bytes += sizeof buf;
        // Capstone reads the plain buffer and only our decoder reads the guarded copy. The
        // sample's index serves as the address, so a report such as "sample+0x1f" names the
        // sample.
        const size_t len = CompareAt(cs.handle, cs.insn, buf, guard.Place(buf, sizeof buf),
                                     sizeof buf, i, stats, "sample");
        // Lengths 0 and 1 leave nothing to shorten, and 1 would make the modulus zero. For length
        // 5, rng() % 4 is 0 to 3, so cut ranges from 1 to 4: at least one byte stays and at least
        // one is missing.
        if (len > 1) {
            const size_t cut = len - 1 - rng() % (len - 1);
            CompareAt(cs.handle, cs.insn, buf, guard.Place(buf, cut), cut, i, stats, "cut");
        }
    }
}

void PrintLine(const char* name, const Stats& s) {
    std::printf(
        "%-14s %11llu instructions compared, %11llu accepted (%.4f%%), %llu disagreements\n", name,
        static_cast<unsigned long long>(s.compared), static_cast<unsigned long long>(s.accepted),
        s.compared ? 100.0 * static_cast<double>(s.accepted) / static_cast<double>(s.compared)
                   : 0.0,
        static_cast<unsigned long long>(s.disagreements));
}

void PrintRefused(const char* name, const Stats& s) {
    std::vector<std::pair<uint64_t, std::string>> refused;
    // The count goes first in the pair, so sorting through reverse iterators puts the largest
    // count at the front and breaks ties by mnemonic in reverse alphabetical order.
    for (const auto& [k, v] : s.refused) {
        refused.push_back({v, k});
    }
    if (refused.empty()) {
        return;
    }
    std::sort(refused.rbegin(), refused.rend());
    std::printf("Refused most often in %s:", name);
    for (size_t i = 0; i < refused.size() && i < 20; ++i) {
        std::printf(" %s(%llu)", refused[i].second.c_str(),
                    static_cast<unsigned long long>(refused[i].first));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <pe-directory> [random-MB] [samples-millions] [seed]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const double randomMillions = argc > 2 ? std::atof(argv[2]) : 16;
    const double sampleMillions = argc > 3 ? std::atof(argv[3]) : 8;
    // Base 0 accepts decimal as well as 0x-prefixed input, so the seed can be pasted back as the
    // summary prints it.
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 0x5EED1234;

    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception, and the run then ends in the "no code" failure.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());

    // hardware_concurrency may return 0 when the number is unknown; the minimum also avoids a
    // division by zero below.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    // Sized before any thread starts and not resized afterwards, since the workers hold references
    // to the elements.
    std::vector<Stats> fileStats(threads), randomStats(threads), sampleStats(threads);
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        pool.emplace_back([&, t] {
            SweepFiles(files, next, fileStats[t]);
            // The random parts in chunks, each seeded from the one seed.
            SweepRandom(seed + t, static_cast<size_t>(randomMillions * 1e6 / threads),
                        randomStats[t]);
            // Using t + 1 keeps the product from being 0 for the first thread, which would give it
            // the same seed as its random sweep. Both the chunk sizes and the set of seeds depend
            // on the thread count, so repeating a run's random input takes the same seed, sizes
            // and number of threads.
            SweepSamples(seed ^ (0x9E3779B97F4A7C15ull * (t + 1)),
                         static_cast<size_t>(sampleMillions * 1e6 / threads), sampleStats[t]);
        });
    }
    for (auto& th : pool) {
        th.join();
    }

    Stats pe, rnd, smp, all;
    for (const Stats& s : fileStats) {
        pe.Add(s);
    }
    for (const Stats& s : randomStats) {
        rnd.Add(s);
    }
    for (const Stats& s : sampleStats) {
        smp.Add(s);
    }
    all.Add(pe);
    all.Add(rnd);
    all.Add(smp);

    std::printf("Decoder vs Capstone %d.%d, seed 0x%llx\n", CS_API_MAJOR, CS_API_MINOR,
                static_cast<unsigned long long>(seed));
    std::printf(
        "PE files: %llu in %s (%llu bytes of code, %llu positions Capstone cannot "
        "decode)\n",
        static_cast<unsigned long long>(pe.files), dir.c_str(),
        static_cast<unsigned long long>(pe.bytes), static_cast<unsigned long long>(pe.undecodable));
    PrintLine("Wine PE code", pe);
    PrintLine("random bytes", rnd);
    PrintLine("random shaped", smp);
    PrintLine("total", all);
    PrintRefused("Wine PE code", pe);
    PrintRefused("random bytes", rnd);
    for (const std::string& r : Reports) {
        std::printf("DISAGREEMENT %s\n", r.c_str());
    }

    // Tested before the disagreements, so a run that compared no file code cannot pass on its
    // random parts alone.
    if (pe.files == 0 || pe.compared == 0) {
        std::printf("FAIL: no code of a 64-bit PE file in %s\n", dir.c_str());
        return 1;
    }
    if (all.disagreements != 0) {
        std::printf("FAIL: %llu disagreements\n",
                    static_cast<unsigned long long>(all.disagreements));
        return 1;
    }
    std::printf("PASS\n");
    return 0;
}
