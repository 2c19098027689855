/* Widescreen and culling rewrites of interpreted instructions: at configured or recognised sites the executor
 * replaces an instruction's result or branch decision by the widescreen engine's widened evaluation. While no
 * widening is active every hook gives the plain 4:3 answer, and the executor skips them entirely while
 * g_ws_interp_hooks_active is 0. C and C++. */
#ifndef VEXLAN_RUNTIME_WS_INTERP_HOOKS_H
#define VEXLAN_RUNTIME_WS_INTERP_HOOKS_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero while the widescreen engine may rewrite interpreted instructions. */
extern int32_t g_ws_interp_hooks_active;

/* Backdrop preload for ADDI, ADDIU, ADDU and OR: 1 when the hook wrote the destination itself (the instruction
 * is then complete). */
int32_t ws_interp_backdrop_preload(CPUState* cpu, uint32_t pc, uint32_t word);
/* Result of an ALU instruction (ADDI, ADDIU, SLTI, SLTIU, ORI, LUI, SUB, SUBU, AND, SLT, SLTU) given its plain
 * result. */
uint32_t ws_interp_alu_result(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t plain);
/* Value of LH, LHU or LW at load sites, given the loaded value. */
uint32_t ws_interp_load_value(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t loaded);
/* Halfword that SH stores at backdrop sites. */
uint32_t ws_interp_store_half(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t value);
/* Value MFC2 of data registers 12 to 15 gives at screen-XY read sites. */
uint32_t ws_interp_mfc2_value(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t value);
/* Branch decision of BEQ, BNE, BLEZ, BGTZ and the REGIMM branches at culling sites, given the plain decision. */
int32_t ws_interp_branch(CPUState* cpu, uint32_t pc, uint32_t word, int32_t taken);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
