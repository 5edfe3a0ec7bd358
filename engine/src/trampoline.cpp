// The trampoline: the instructions under the entry's jump, relocated, and the jump back.
#include "trampoline.h"

#include <cstring>

#include "decoder.h"
#include "instructions.h"
#include "operands.h"

namespace hook_engine {
namespace {

enum class Form : uint8_t {
    Copy,  // the instruction's own bytes, a RIP-relative displacement re-based
    Jump,  // jmp rel8/rel32 as an absolute jump
    Jcc,   // jcc rel8/rel32 as an inverted short jcc over an absolute jump
    Call,  // call rel32 as an absolute call
};

struct Piece {
    size_t targetOffset;
    Instruction instruction;
    Form form;
    size_t trampolineOffset;
    size_t size;
};

bool FitsInt32(int64_t value) noexcept {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Bytes of the original entry kept after the trampoline's code, for copied instructions that
// read the patched bytes themselves.
constexpr size_t KeptEntrySize = 16;
// Where a copied RIP-relative operand addressing `address` is to point in the trampoline:
// kept (its own address re-based), at the kept entry bytes (a small read of the patched bytes),
// or nowhere (the instruction may write them or read more than is kept).
enum class Operand : uint8_t { Rebased, KeptEntry, Refused };

Operand PlaceOperand(const uint8_t* target, const Instruction& instruction, const uint8_t* address,
                     size_t readable) noexcept {
    // lea computes the address and reads nothing: it stays the target's own.
    if (IsLea(instruction)) {
        return Operand::Rebased;
    }
    const uint8_t* patchEnd = target + PatchSize;
    const size_t span = OperandSpan(instruction);
    if (address >= patchEnd || address + span <= target) {
        return Operand::Rebased;
    }
    if (!IsSmallRead(instruction) || address < target ||
        static_cast<size_t>(address - target) + 8 >
            (readable < KeptEntrySize ? readable : KeptEntrySize)) {
        return Operand::Refused;
    }
    return Operand::KeptEntry;
}

}  // namespace

MH_STATUS BuildTrampoline(const uint8_t* target, const uint8_t* bytes, size_t readable,
                          const uint8_t* destination, Trampoline* out) noexcept {
    Piece pieces[MaxCopiedInstructions];
    size_t count = 0;
    size_t offset = 0;
    bool ended = false;
    bool keepsEntry = false;
    while (offset < PatchSize) {
        Instruction instruction;
        if (!DecodeInstruction(bytes + offset, readable - offset, &instruction)) {
            return MH_ERROR_UNSUPPORTED_FUNCTION;
        }
        if (ended) {
            // What follows the function's end is overwritten: only padding may stand there.
            if (!instruction.isInt3 && !instruction.isNop) {
                return MH_ERROR_UNSUPPORTED_FUNCTION;
            }
            offset += instruction.length;
            continue;
        }
        if (instruction.branch == BranchKind::LoopRel8 ||
            instruction.branch == BranchKind::JrcxzRel8) {
            return MH_ERROR_UNSUPPORTED_FUNCTION;
        }
        if (offset == 0 && instruction.isInt3) {
            return MH_ERROR_UNSUPPORTED_FUNCTION;
        }
        if (instruction.ripRelative) {
            const uint8_t* address =
                RipOperandAddress(target + offset, bytes + offset, instruction);
            const Operand placed = PlaceOperand(target, instruction, address, readable);
            if (placed == Operand::Refused) {
                return MH_ERROR_UNSUPPORTED_FUNCTION;
            }
            keepsEntry = keepsEntry || placed == Operand::KeptEntry;
        }
        Form form = Form::Copy;
        size_t size = instruction.length;
        switch (instruction.branch) {
            case BranchKind::JmpRel8:
            case BranchKind::JmpRel32:
                form = Form::Jump;
                size = sizeof(JmpAbs);
                break;
            case BranchKind::JccRel8:
            case BranchKind::JccRel32:
                form = Form::Jcc;
                size = sizeof(JccAbs);
                break;
            case BranchKind::CallRel32:
                form = Form::Call;
                size = sizeof(CallAbs);
                break;
            default:
                break;
        }
        pieces[count++] = Piece{offset, instruction, form, 0, size};
        offset += instruction.length;
        ended = EndsFunction(instruction);
    }
    const size_t copiedLength =
        ended ? pieces[count - 1].targetOffset + pieces[count - 1].instruction.length : offset;

    // Every form has a fixed size, so branches inside the copied bytes can be mapped before
    // anything is written.
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        pieces[i].trampolineOffset = size;
        size += pieces[i].size;
    }
    const size_t tailOffset = size;
    if (!ended) {
        size += sizeof(JmpAbs);
    }
    const size_t keptOffset = (size + 7) & ~size_t{7};
    if (keepsEntry) {
        size = keptOffset + KeptEntrySize;
    }
    if (size > MaxTrampolineSize) {
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    }

    Trampoline result;
    std::memset(result.code, 0xCC, sizeof(result.code));
    for (size_t i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        const uint8_t* source = target + piece.targetOffset;  // where it ran
        const uint8_t* original = bytes + piece.targetOffset;
        const size_t length = piece.instruction.length;
        uint8_t* code = result.code + piece.trampolineOffset;
        const uint8_t* placed = destination + piece.trampolineOffset;
        if (piece.form == Form::Copy) {
            std::memcpy(code, original, length);
            if (piece.instruction.ripRelative) {
                int32_t disp;
                std::memcpy(&disp, original + piece.instruction.dispOffset, sizeof(disp));
                int64_t address = reinterpret_cast<int64_t>(source + length) + disp;
                if (PlaceOperand(target, piece.instruction,
                                 reinterpret_cast<const uint8_t*>(address),
                                 readable) == Operand::KeptEntry) {
                    address += reinterpret_cast<int64_t>(destination + keptOffset) -
                               reinterpret_cast<int64_t>(target);
                }
                const int64_t moved = address - reinterpret_cast<int64_t>(placed + length);
                if (!FitsInt32(moved)) {
                    return MH_ERROR_UNSUPPORTED_FUNCTION;
                }
                disp = static_cast<int32_t>(moved);
                std::memcpy(code + piece.instruction.dispOffset, &disp, sizeof(disp));
            }
            continue;
        }
        // A branch: its destination, mapped into the trampoline when it lands in the copied bytes.
        const uint8_t* to = source + length + BranchDisplacement(original, piece.instruction);
        if (to >= target && to < target + PatchSize) {
            size_t j = 0;
            while (j < count && target + pieces[j].targetOffset != to) {
                ++j;
            }
            if (j == count) {
                return MH_ERROR_UNSUPPORTED_FUNCTION;
            }
            to = destination + pieces[j].trampolineOffset;
        }
        const uint64_t address = reinterpret_cast<uint64_t>(to);
        if (piece.form == Form::Jump) {
            JmpAbs jump;
            jump.address = address;
            std::memcpy(code, &jump, sizeof(jump));
        } else if (piece.form == Form::Jcc) {
            JccAbs jcc;
            jcc.opcode = static_cast<uint8_t>(0x70 | ((piece.instruction.opcode & 0x0F) ^ 1));
            jcc.jump.address = address;
            std::memcpy(code, &jcc, sizeof(jcc));
        } else {
            CallAbs call;
            call.address = address;
            std::memcpy(code, &call, sizeof(call));
        }
    }
    for (size_t i = 0; i < count; ++i) {
        result.map[result.mapCount++] = IpMapping{static_cast<uint8_t>(pieces[i].targetOffset),
                                                  static_cast<uint8_t>(pieces[i].trampolineOffset)};
    }
    if (!ended) {
        JmpAbs back;
        back.address = reinterpret_cast<uint64_t>(target + copiedLength);
        std::memcpy(result.code + tailOffset, &back, sizeof(back));
        result.map[result.mapCount++] =
            IpMapping{static_cast<uint8_t>(copiedLength), static_cast<uint8_t>(tailOffset)};
    }
    if (keepsEntry) {
        std::memcpy(result.code + keptOffset, bytes,
                    readable < KeptEntrySize ? readable : KeptEntrySize);
    }
    result.size = size;
    result.copiedLength = copiedLength;
    *out = result;
    return MH_OK;
}

}  // namespace hook_engine
