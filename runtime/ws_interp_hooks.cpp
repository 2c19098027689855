// Widescreen rewrites of interpreted instructions at the game's configured cull sites. Each site kind hands the
// instruction's operands to its evaluator, which gives the plain result while no margin applies.
#include "runtime/ws_interp_hooks.h"

#include "hw/gpu_widescreen.h"
#include "hw/gpu_ws_cull.h"
#include "hw/gpu_ws_nclip.h"
#include "hw/gpu_ws_sites.h"
#include "runtime/mips_decode.h"

namespace {

uint32_t imm_zx(uint32_t w) { return w & 0xFFFFu; }
int32_t imm_sx(uint32_t w) { return int16_t(w & 0xFFFFu); }
uint32_t rs_value(const CPUState* cpu, uint32_t w) { return cpu->gpr[mips_rs(w)]; }
uint32_t rt_value(const CPUState* cpu, uint32_t w) { return cpu->gpr[mips_rt(w)]; }

}  // namespace

extern "C" {

int32_t g_ws_interp_hooks_active = 0;

// Automatic backdrop handling is not built: no preload site writes its destination.
int32_t ws_interp_backdrop_preload(CPUState*, uint32_t, uint32_t) { return 0; }

uint32_t ws_interp_alu_result(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t plain) {
    const uint32_t rs = rs_value(cpu, w);
    switch (mips_op(w)) {
    case MIPS_OP_SPECIAL: {
        const uint32_t f = mips_funct(w);
        if ((f == MIPS_FN_SUB || f == MIPS_FN_SUBU) && mips_rs(w) == 0 && psx_ws_is_cull_negsub_site(pc))
            return uint32_t(-psx_ws_x_margin()) - rt_value(cpu, w);
        if (f == MIPS_FN_SLTU && psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_sltu_band(rs, rt_value(cpu, w));
        return plain;
    }
    case MIPS_OP_SLTI:
        if (psx_ws_is_cull_depth_site(pc)) return int32_t(rs) < psx_ws_depth_bound(imm_sx(w));
        if (imm_zx(w) == 0 && psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_bltz_hi(int32_t(rs));
        if (psx_ws_is_cull_slti_lower_site(pc)) return psx_ws_cull_slti_lower(int32_t(rs), imm_zx(w));
        if (psx_ws_is_cull_slti_site(pc)) return psx_ws_cull_slti(int32_t(rs), imm_sx(w));
        return plain;
    case MIPS_OP_SLTIU:
        if (psx_ws_is_cull_depth_site(pc)) return rs < uint32_t(psx_ws_depth_bound(imm_sx(w)));
        if (psx_ws_is_cull_vxrange_site(pc)) return psx_ws_cull_vxrange(rs, imm_zx(w));
        if (psx_ws_is_cull_range_site(pc)) return rs < uint32_t(imm_sx(w) + 2 * psx_ws_activation_margin());
        if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_sltiu(rs, imm_zx(w));
        return plain;
    case MIPS_OP_ADDI:
    case MIPS_OP_ADDIU:
        if (psx_ws_is_cull_bias_lower_site(pc)) return rs + uint32_t(imm_sx(w) - psx_ws_activation_margin());
        if (psx_ws_is_cull_bias_site(pc)) return rs + uint32_t(imm_sx(w) + psx_ws_activation_margin());
        return plain;
    case MIPS_OP_LUI:
        if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_lui_hi(imm_zx(w));
        return plain;
    default:
        return plain;
    }
}

uint32_t ws_interp_load_value(CPUState*, uint32_t pc, uint32_t w, uint32_t loaded) {
    const uint32_t op = mips_op(w);
    if (op == MIPS_OP_LW) {
        if (psx_ws_is_cull_plane_nx_site(pc)) return uint32_t(psx_ws_plane_nx(int32_t(loaded)));
        if (psx_ws_is_cull_xclip_load_site(pc)) return psx_ws_xclip_bound(loaded);
    }
    if ((op == MIPS_OP_LW || op == MIPS_OP_LH || op == MIPS_OP_LHU) && psx_ws_is_cull_clip_edge_x_load_site(pc))
        return uint32_t(psx_ws_clip_edge_x(int32_t(loaded), psx_ws_clip_edge_width()));
    return loaded;
}

uint32_t ws_interp_store_half(CPUState*, uint32_t pc, uint32_t, uint32_t value) {
    return psx_ws_is_backdrop_site(pc) ? uint32_t(psx_ws_backdrop_x(int32_t(value))) & 0xFFFFu : value;
}

uint32_t ws_interp_mfc2_value(CPUState*, uint32_t pc, uint32_t, uint32_t value) {
    return psx_ws_is_cull_sxy_read_site(pc) ? psx_ws_sxy_read_x(value, psx_ws_sxy_read_width()) : value;
}

int32_t ws_interp_branch(CPUState* cpu, uint32_t pc, uint32_t w, int32_t taken) {
    const uint32_t op = mips_op(w);
    if (op == MIPS_OP_REGIMM) {
        const int32_t rs = int32_t(rs_value(cpu, w));
        const uint32_t kind = mips_rt(w) & 1u;  // BLTZ/BLTZAL 0, BGEZ/BGEZAL 1
        if (kind == 0 && psx_ws_is_cull_bltz_site(pc)) taken = int32_t(psx_ws_cull_bltz(rs));
        else if (kind == 0 && psx_ws_is_cull_screen_x_site(pc)) taken = int32_t(psx_ws_cull_bltz_hi(rs));
        else if (kind == 1 && psx_ws_is_cull_bgez_site(pc)) taken = int32_t(psx_ws_cull_bgez(rs));
    } else if (op != MIPS_OP_BEQ && op != MIPS_OP_BNE && op != MIPS_OP_BLEZ && op != MIPS_OP_BGTZ) {
        return taken;
    }
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0) taken = 0;
    if (op == MIPS_OP_BEQ || op == MIPS_OP_BNE) return taken;
    return int32_t(psx_ws_nclip_branch(pc, w, int32_t(rs_value(cpu, w)), taken));
}

}  // extern "C"
