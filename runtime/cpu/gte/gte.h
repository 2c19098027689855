/* Geometry engine (GTE, coprocessor 2): the register file held in CPUState's gte_data/gte_ctrl words, the register
 * move rules of MFC2/MTC2/CFC2/CTC2/LWC2/SWC2, and command execution.
 * The plain functions are C (generated code, the interpreter and overlay code call them); the working record and
 * the per-command functions on it are C++. */
#ifndef VEXLAN_HW_GTE_H
#define VEXLAN_HW_GTE_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/gte/gte_nclip.h"

#ifdef __cplusplus
extern "C" {
#endif

/* COP2 command word (the instruction's 25-bit immediate). */
#define GTE_CMD_OPCODE(cmd) ((cmd) & 0x3Fu)
#define GTE_CMD_LM(cmd) (((cmd) >> 10) & 1u) /* IR1-IR3 saturate to 0..0x7FFF */
#define GTE_CMD_CV(cmd) (((cmd) >> 13) & 3u) /* MVMVA translation: TR, BK, FC, none */
#define GTE_CMD_V(cmd) (((cmd) >> 15) & 3u)  /* MVMVA vector: V0, V1, V2, IR */
#define GTE_CMD_MX(cmd) (((cmd) >> 17) & 3u) /* MVMVA matrix: RT, LLM, LCM, reserved */
#define GTE_CMD_SF(cmd) (((cmd) >> 19) & 1u) /* results shifted right by 12 */

/* FLAG: bit 31 is the OR of the error bits in this mask; bits 0-11 always read 0. */
#define GTE_FLAG_ERROR_MASK 0x7F87E000u
#define GTE_FLAG_WRITABLE_MASK 0x7FFFF000u

/* Executes one COP2 command on the register file and charges its busy time to the guest clock. */
void gte_execute(CPUState* cpu, uint32_t command);
/* The same without busy time. */
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);
/* gte_execute for a command issued at the clock now while nothing is pending and the engine is idle then (translated
 * code whose clock runs ahead of psx_cycle_count): its busy time starts at now, with nothing to wait for first. */
void gte_execute_at(CPUState* cpu, uint32_t command, uint64_t now);

/* MFC2 (and the source word of SWC2) / MTC2 (and LWC2). Registers above 31 read 0 and ignore writes. */
uint32_t gte_read_data(CPUState* cpu, uint8_t reg);
void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t value);
/* MTC2 to a vertex register (VXY0-VZ2, reg 0-5), the commonest move, in line for translated code: gte_write_data's
 * rules for them. VZ is sign-extended; LZCR is rewritten from LZCS, as by every move (a register file fresh from
 * reset holds it as 0). */
static inline void gte_write_vertex(CPUState* cpu, uint32_t reg, uint32_t value) {
    uint32_t* d = cpu->gte_data;
    uint32_t lzcs = d[30];
    d[reg] = (reg & 1u) ? (uint32_t)(int32_t)(int16_t)value : value;
    lzcs ^= (uint32_t)((int32_t)lzcs >> 31);
    d[31] = (uint32_t)__builtin_clzll((uint64_t)lzcs << 32 | 0xFFFFFFFFu); /* 0 and -1 give 32 */
    gte_nclip_zero_safe_clear();
}
/* The data registers MFC2 reads straight from their words: as stored (VXY0-VXY2, RGBC, SXY0-SXY2, RGB0-RGB2, RES1,
 * MAC0-MAC3, LZCS), or their low half zero-extended (OTZ, SZ0-SZ3) or sign-extended (VZ0-VZ2, IR0-IR3). The rest
 * (SXYP, IRGB, ORGB, LZCR) read words derived from others. */
#define GTE_DATA_READ_AS_STORED 0x4FF07055u
#define GTE_DATA_READ_UNSIGNED 0x000F0080u
#define GTE_DATA_READ_SIGNED 0x00000F2Au
#define GTE_DATA_READ_PLAIN (GTE_DATA_READ_AS_STORED | GTE_DATA_READ_UNSIGNED | GTE_DATA_READ_SIGNED)
/* MFC2 of a register in GTE_DATA_READ_PLAIN, in line for translated code (reg is a constant there): gte_read_data's
 * rules for them. */
static inline uint32_t gte_read_data_plain(const CPUState* cpu, uint32_t reg) {
    const uint32_t word = cpu->gte_data[reg & 31u], bit = 1u << (reg & 31u);
    if (GTE_DATA_READ_UNSIGNED & bit) return word & 0xFFFFu;
    if (GTE_DATA_READ_SIGNED & bit) return (uint32_t)(int32_t)(int16_t)word;
    return word;
}
/* CFC2 / CTC2. */
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg);
void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t value);

/* Rewrites the derived words of the register file (sign/zero-extended halves, SXYP, IRGB/ORGB, LZCR) so that a
 * direct read of the backing sees what MFC2/CFC2 return. */
void gte_cpu_canonicalize_backing(CPUState* cpu);
/* After a machine snapshot was restored into cpu. */
void gte_canonicalize_cpu_state(CPUState* cpu);

/* Projection capture/replay of extra render passes: called before each RTPS/RTPT while set; a non-zero result
 * means the hook rewrote control registers 0-7 for this command only, and they are restored afterwards. */
typedef int (*GteProjectionCommandFn)(CPUState* cpu, uint32_t command);
extern GteProjectionCommandFn g_psx_projection_command;

/* Diagnostics read by the debug server. The engine keeps no rings: all answer empty. */
uint64_t gte_get_exec_count(void);
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* buf, int size);
int gte_latch_dump_json(char* buf, int size);
int gte_intpl_ring_dump_json(char* buf, int size);
int gte_fstat_dump_json(char* buf, int size);

/* One MVMVA as handed to the precision shadows. */
typedef struct PGXPMvmva {
    int32_t mx, v, cv, shift;
    int16_t matrix[9];      /* row-major */
    int16_t vector[3];      /* X, Y, Z (IR1-IR3 for v = 3) */
    int64_t translation[3]; /* selected translation << 12; zero for cv = 3 */
    int32_t mac[3];         /* MAC1-MAC3 */
    int32_t ir[3];          /* IR1-IR3, sign-extended */
    uint32_t flag;
} PGXPMvmva;

#ifdef __cplusplus
}  /* extern "C" */

namespace Vexlan::GTE {

/* Every change to what decides whether a command may run straight on the register words (the render pose and view,
 * the widescreen, field-of-view and dome factors, the depth probe, the post-processing publication, geometry
 * correction, the source map) calls this once it is made: the next command works the decision out again. */
void gte_plain_gates_changed();

/* The compact working copy a command runs on. */
struct GTEState {
    int16_t v[3][3];   /* V0, V1, V2: X, Y, Z */
    uint32_t sxy[4];   /* SXY0, SXY1, SXY2, SXYP (kept equal to SXY2) */
    uint16_t sz[4];    /* SZ0-SZ3 */
    uint32_t rgbc;     /* R, G, B, CODE (R lowest) */
    uint32_t rgb[3];   /* colour FIFO RGB0-RGB2 */
    uint32_t res1;
    int16_t rt[3][3];  /* rotation */
    int32_t tr[3];
    int16_t llm[3][3]; /* light */
    int32_t bk[3];
    int16_t lcm[3][3]; /* light colour */
    int32_t fc[3];
    int32_t ofx, ofy;  /* 16.16 */
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];     /* IR0-IR3 */
    int32_t mac[4];    /* MAC0-MAC3 */
    uint16_t otz;
    uint32_t lzcs, lzcr;
    uint32_t flag;     /* FLAG bits 12-30; bit 31 is derived on the way back to the register file */
};

/* Register moves on a working record (same rules as on the backing; writes to 29 and 31 are ignored). */
uint32_t gte_mfc2(GTEState* s, uint8_t reg);
void gte_mtc2(GTEState* s, uint8_t reg, uint32_t value);
uint32_t gte_cfc2(GTEState* s, uint8_t reg);
void gte_ctc2(GTEState* s, uint8_t reg, uint32_t value);

/* Leading-bit count of LZCS: 32 for 0 and -1. */
uint32_t gte_leading_bits(uint32_t value);

/* The 257-entry reciprocal table of the perspective division (built on first use). */
const uint8_t* gte_div_table();

/* The commands. Each clears FLAG and computes; bit 31, the OR of the error bits, is derived when the record goes
 * back into the register file (command execution, gte_cfc2), whichever command ran. */
void gte_rtps(GTEState* s, uint32_t command);
void gte_rtpt(GTEState* s, uint32_t command);
void gte_nclip(GTEState* s, uint32_t command);
void gte_op(GTEState* s, uint32_t command);
void gte_dpcs(GTEState* s, uint32_t command);
void gte_intpl(GTEState* s, uint32_t command);
void gte_mvmva(GTEState* s, uint32_t command);
void gte_ncds(GTEState* s, uint32_t command);
void gte_cdp(GTEState* s, uint32_t command);
void gte_ncdt(GTEState* s, uint32_t command);
void gte_nccs(GTEState* s, uint32_t command);
void gte_cc(GTEState* s, uint32_t command);
void gte_ncs(GTEState* s, uint32_t command);
void gte_nct(GTEState* s, uint32_t command);
void gte_sqr(GTEState* s, uint32_t command);
void gte_dpcl(GTEState* s, uint32_t command);
void gte_dpct(GTEState* s, uint32_t command);
void gte_avsz3(GTEState* s, uint32_t command);
void gte_avsz4(GTEState* s, uint32_t command);
void gte_gpf(GTEState* s, uint32_t command);
void gte_gpl(GTEState* s, uint32_t command);
void gte_ncct(GTEState* s, uint32_t command);

/* Steps shared by the lighting and colour commands. */
void light_transform(GTEState* s, int vertex, uint32_t command);
void light_color(GTEState* s, uint32_t command);
void color_multiply(GTEState* s, uint32_t command);
void depth_cue_from_mac(GTEState* s, int64_t m1, int64_t m2, int64_t m3, uint32_t command);
void push_rgb_from_mac(GTEState* s);

/* Per-vertex bodies. */
void gte_rtps_internal(GTEState* s, int vertex, bool last, uint32_t command);
void gte_ncs_internal(GTEState* s, int vertex, uint32_t command);
void gte_nccs_internal(GTEState* s, int vertex, uint32_t command);
void gte_ncds_internal(GTEState* s, int vertex, uint32_t command);

}  // namespace Vexlan::GTE
#endif

#endif
