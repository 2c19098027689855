// The notes a decoded block's operations make to the precision shadows: the hooks the executor's table calls for
// each word, with the same values, so that a block run under the shadows leaves them as the exact path does.
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_internal.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/dirty_ram_exec_decode.h"

namespace dirty_ram_fast {

void block_note(CPUState* cpu, uint8_t kind, uint32_t w, uint32_t vs, uint32_t vt) {
    using Vexlan::Pgxp::AluRule;
    using Vexlan::Pgxp::alu_note;
    const uint32_t* const g = cpu->gpr;
    const uint32_t rt = mips_rt(w), rd = mips_rd(w);
    // The ALU kinds by the family of their rules, with the operands as the fast path's ALU words hand them over:
    // shifts (rt, amount), immediates (rs, immediate), LUI (rs, 0).
    switch (kind) {
    case kSll - kStepOnly: case kSrl - kStepOnly: case kSra - kStepOnly:
        return alu_note<AluRule::kShift>(w, g[rd], vt, mips_sa(w));
    case kSllv - kStepOnly: case kSrlv - kStepOnly: case kSrav - kStepOnly:
        return alu_note<AluRule::kShift>(w, g[rd], vt, vs & 31u);
    case kAddu - kStepOnly: case kSubu - kStepOnly: return alu_note<AluRule::kAdd>(w, g[rd], vs, vt);
    case kOr - kStepOnly: return alu_note<AluRule::kOr>(w, g[rd], vs, vt);
    case kAnd - kStepOnly: case kXor - kStepOnly: case kNor - kStepOnly:
        return alu_note<AluRule::kLogic>(w, g[rd], vs, vt);
    case kSlt - kStepOnly: case kSltu - kStepOnly: return alu_note<AluRule::kOther>(w, g[rd], vs, vt);
    case kAddiu - kStepOnly: return alu_note<AluRule::kAddImm>(w, g[rt], vs, mips_simm(w));
    case kSlti - kStepOnly: case kSltiu - kStepOnly: return alu_note<AluRule::kOther>(w, g[rt], vs, mips_simm(w));
    case kAndi - kStepOnly: case kOri - kStepOnly: case kXori - kStepOnly:
        return alu_note<AluRule::kLogicImm>(w, g[rt], vs, mips_zimm(w));
    case kLui - kStepOnly: return alu_note<AluRule::kLui>(w, g[rt], vs, 0u);
    case kOpLb: case kOpLbu: case kOpLh: case kOpLhu: case kOpLw: case kOpLwl: case kOpLwr:
        psx_pgxp_load(cpu, w, vs + mips_simm(w), g[rt]);
        return;
    case kOpSb: case kOpSh: case kOpSw: case kOpSwl: case kOpSwr:
        psx_pgxp_store(cpu, w, vs + mips_simm(w), (int32_t)vt);
        return;
    case kOpMult: case kOpMultu: case kOpDiv: case kOpDivu:
        psx_pgxp_muldiv(cpu, w, cpu->hi, (int32_t)cpu->lo, (int32_t)vs, (int32_t)vt);
        return;
    case kOpMfhi: case kOpMflo: {
        const uint32_t v = kind == kOpMfhi ? cpu->hi : cpu->lo;
        return alu_note<AluRule::kMoveFrom>(w, v, v, 0u);
    }
    case kOpMthi: case kOpMtlo: return alu_note<AluRule::kMoveTo>(w, vs, vs, 0u);
    case kOpMfc2: case kOpCfc2:
        if (rt) psx_pgxp_cop2(cpu, w, g[rt], 0);  // a read into r0 is nothing to them
        return;
    case kOpMtc2: case kOpCtc2: psx_pgxp_cop2(cpu, w, vt, 0); return;
    default: return;
    }
}

}  // namespace dirty_ram_fast
