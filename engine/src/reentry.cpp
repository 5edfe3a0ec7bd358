// The look at the code after the moved bytes for branches back into them or to the entry.
#include "reentry.h"

#include "decoder.h"
#include "operands.h"
#include "trampoline.h"

namespace hook_engine {

// Decodes on in a line from the entry. The function goes on past an unconditional exit while
// a branch seen before it leads further on; the look ends at an exit that none leads past, at
// bytes that do not decode or cannot be read, or at the end of the window.
MH_STATUS CheckReentry(const uint8_t* entry, size_t readable, size_t movedLength) noexcept {
    const size_t window = readable < ReentryWindow ? readable : ReentryWindow;
    const auto moved = static_cast<int64_t>(movedLength);
    int64_t furthest = 0;  // the furthest branch target ahead, within the window
    size_t offset = 0;
    while (offset < window) {
        Instruction instruction;
        if (!DecodeInstruction(entry + offset, window - offset, &instruction)) {
            return MH_OK;
        }
        const auto next = static_cast<int64_t>(offset + instruction.length);
        // Code left at the target that reads or writes the patched bytes would meet the jump:
        // only the moved instructions can be pointed at the kept copy of them.
        if (offset >= movedLength && instruction.ripRelative) {
            const uint8_t* address = RipOperandAddress(entry + offset, entry + offset, instruction);
            const size_t span = OperandSpan(instruction);
            if (span && address < entry + PatchSize && address + span > entry) {
                return MH_ERROR_UNSUPPORTED_FUNCTION;
            }
        }
        if (instruction.branch != BranchKind::None) {
            const int64_t to = next + BranchDisplacement(entry + offset, instruction);
            if (offset >= movedLength) {
                if (to > 0 && to < moved) {
                    return MH_ERROR_UNSUPPORTED_FUNCTION;
                }
                if (to == 0 && instruction.branch != BranchKind::CallRel32) {
                    return MH_ERROR_UNSUPPORTED_FUNCTION;
                }
            }
            if (instruction.branch != BranchKind::CallRel32 && to > furthest &&
                to < static_cast<int64_t>(window)) {
                furthest = to;
            }
        }
        if (EndsFunction(instruction) && furthest < next) {
            return MH_OK;
        }
        offset = static_cast<size_t>(next);
    }
    return MH_OK;
}

}  // namespace hook_engine
