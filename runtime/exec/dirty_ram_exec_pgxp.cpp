// The notes a decoded block's operations make to the precision shadows: the hooks the executor's table calls for
// each word, with the same values, so that a block run under the shadows leaves them as the exact path does.
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/dirty_ram_exec_decode.h"

namespace dirty_ram_fast {

void block_note(CPUState* cpu, uint8_t kind, uint32_t w, uint32_t vs, uint32_t vt) {
    const uint32_t* const g = cpu->gpr;
    const uint32_t rt = mips_rt(w);
    if (kind >= kSll - kStepOnly && kind <= kLui - kStepOnly) {
        // As the fast path's ALU words hand them over: shifts (rt, amount), immediates (rs, immediate), LUI (rs, 0).
        const uint32_t k = kind + kStepOnly;
        uint32_t a = vs, b = vt, dest = mips_rd(w);
        if (k <= kSra) {
            a = vt;
            b = mips_sa(w);
        } else if (k <= kSrav) {
            a = vt;
            b = vs & 31u;
        } else if (k >= kAddiu) {
            b = k == kLui ? 0u : mips_op(w) >= MIPS_OP_ANDI ? mips_zimm(w) : mips_simm(w);
            dest = rt;
        }
        psx_pgxp_alu(cpu, w, g[dest], a, b);
        return;
    }
    switch (kind) {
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
        psx_pgxp_alu(cpu, w, v, v, 0);
        return;
    }
    case kOpMthi: case kOpMtlo: psx_pgxp_alu(cpu, w, vs, vs, 0); return;
    case kOpMfc2: case kOpCfc2:
        if (rt) psx_pgxp_cop2(cpu, w, g[rt], 0);  // a read into r0 is nothing to them
        return;
    case kOpMtc2: case kOpCtc2: psx_pgxp_cop2(cpu, w, vt, 0); return;
    default: return;
    }
}

}  // namespace dirty_ram_fast
