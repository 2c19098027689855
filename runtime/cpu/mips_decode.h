/* MIPS R3000A instruction decoding shared by the interpreter and the translator: field extraction, opcode
 * numbers and the register roles that the load-timing model charges by. Header-only, C and C++. */
#ifndef VEXLAN_RUNTIME_MIPS_DECODE_H
#define VEXLAN_RUNTIME_MIPS_DECODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fields of an instruction word. */
static inline uint32_t mips_op(uint32_t w) { return w >> 26; }
static inline uint32_t mips_rs(uint32_t w) { return (w >> 21) & 31u; }
static inline uint32_t mips_rt(uint32_t w) { return (w >> 16) & 31u; }
static inline uint32_t mips_rd(uint32_t w) { return (w >> 11) & 31u; }
static inline uint32_t mips_sa(uint32_t w) { return (w >> 6) & 31u; }
static inline uint32_t mips_funct(uint32_t w) { return w & 63u; }
static inline uint32_t mips_zimm(uint32_t w) { return w & 0xFFFFu; }
static inline uint32_t mips_simm(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu); }
static inline uint32_t mips_target(uint32_t w) { return w & 0x03FFFFFFu; }
/* Target of J/JAL at address pc: the segment of the delay slot with the 26-bit field as a word index. */
static inline uint32_t mips_jump_target(uint32_t pc, uint32_t w) { return ((pc + 4u) & 0xF0000000u) | (mips_target(w) << 2); }
/* Target of a taken conditional branch at address pc. */
static inline uint32_t mips_branch_target(uint32_t pc, uint32_t w) { return pc + 4u + (mips_simm(w) << 2); }

/* Primary opcodes. */
enum {
    MIPS_OP_SPECIAL = 0, MIPS_OP_REGIMM = 1, MIPS_OP_J = 2, MIPS_OP_JAL = 3, MIPS_OP_BEQ = 4, MIPS_OP_BNE = 5,
    MIPS_OP_BLEZ = 6, MIPS_OP_BGTZ = 7, MIPS_OP_ADDI = 8, MIPS_OP_ADDIU = 9, MIPS_OP_SLTI = 10, MIPS_OP_SLTIU = 11,
    MIPS_OP_ANDI = 12, MIPS_OP_ORI = 13, MIPS_OP_XORI = 14, MIPS_OP_LUI = 15, MIPS_OP_COP0 = 16, MIPS_OP_COP1 = 17,
    MIPS_OP_COP2 = 18, MIPS_OP_COP3 = 19, MIPS_OP_LB = 32, MIPS_OP_LH = 33, MIPS_OP_LWL = 34, MIPS_OP_LW = 35,
    MIPS_OP_LBU = 36, MIPS_OP_LHU = 37, MIPS_OP_LWR = 38, MIPS_OP_SB = 40, MIPS_OP_SH = 41, MIPS_OP_SWL = 42,
    MIPS_OP_SW = 43, MIPS_OP_SWR = 46, MIPS_OP_LWC0 = 48, MIPS_OP_LWC1 = 49, MIPS_OP_LWC2 = 50, MIPS_OP_LWC3 = 51,
    MIPS_OP_SWC0 = 56, MIPS_OP_SWC1 = 57, MIPS_OP_SWC2 = 58, MIPS_OP_SWC3 = 59
};

/* SPECIAL function codes. */
enum {
    MIPS_FN_SLL = 0, MIPS_FN_SRL = 2, MIPS_FN_SRA = 3, MIPS_FN_SLLV = 4, MIPS_FN_SRLV = 6, MIPS_FN_SRAV = 7,
    MIPS_FN_JR = 8, MIPS_FN_JALR = 9, MIPS_FN_SYSCALL = 12, MIPS_FN_BREAK = 13, MIPS_FN_MFHI = 16, MIPS_FN_MTHI = 17,
    MIPS_FN_MFLO = 18, MIPS_FN_MTLO = 19, MIPS_FN_MULT = 24, MIPS_FN_MULTU = 25, MIPS_FN_DIV = 26, MIPS_FN_DIVU = 27,
    MIPS_FN_ADD = 32, MIPS_FN_ADDU = 33, MIPS_FN_SUB = 34, MIPS_FN_SUBU = 35, MIPS_FN_AND = 36, MIPS_FN_OR = 37,
    MIPS_FN_XOR = 38, MIPS_FN_NOR = 39, MIPS_FN_SLT = 42, MIPS_FN_SLTU = 43
};

/* REGIMM rt codes. */
enum { MIPS_RT_BLTZ = 0, MIPS_RT_BGEZ = 1, MIPS_RT_BLTZAL = 16, MIPS_RT_BGEZAL = 17 };

/* Coprocessor rs codes. */
enum { MIPS_COP_MF = 0, MIPS_COP_CF = 2, MIPS_COP_MT = 4, MIPS_COP_CT = 6 };

/* Loads LB .. LWR (opcodes 32 to 38). */
static inline int mips_is_load_op(uint32_t op) { return op - 32u <= 6u; }
/* The words that set the multiply unit or read its result: MULT .. DIVU, MFHI, MFLO. */
static inline int mips_uses_muldiv_unit(uint32_t w) {
    const uint32_t fn = mips_funct(w);
    return mips_op(w) == MIPS_OP_SPECIAL &&
           (fn == MIPS_FN_MFHI || fn == MIPS_FN_MFLO || (fn >= MIPS_FN_MULT && fn <= MIPS_FN_DIVU));
}
/* LWL and LWR: the merging loads. */
static inline int mips_is_lwl_lwr(uint32_t w) { return (w & 0xEC000000u) == 0x88000000u; }
/* Any control transfer: primary opcodes 1 to 7, or SPECIAL JR/JALR. */
static inline int mips_is_control_transfer(uint32_t w) {
    uint32_t op = mips_op(w);
    if (op == MIPS_OP_SPECIAL) return (mips_funct(w) & ~1u) == MIPS_FN_JR;
    return op - 1u <= 6u;
}

/* Register roles for the load-timing model: which fields name registers the instruction uses. */
enum { MIPS_ROLE_RS = 1, MIPS_ROLE_RT = 2, MIPS_ROLE_RD = 4, MIPS_ROLE_R31 = 8 };

#define MIPS_R_ (MIPS_ROLE_RS)
#define MIPS_RT_RD (MIPS_ROLE_RT | MIPS_ROLE_RD)
#define MIPS_RST (MIPS_ROLE_RS | MIPS_ROLE_RT)
#define MIPS_RSTD (MIPS_ROLE_RS | MIPS_ROLE_RT | MIPS_ROLE_RD)
/* Roles of the SPECIAL functions: shifts rt, rd; variable shifts and ALU rs, rt, rd; JR/JALR rs, rd; MFHI/MFLO rd;
 * MTHI/MTLO rs; MULT..DIVU rs, rt. */
static const uint8_t mips_special_roles[64] = {
    MIPS_RT_RD, 0, MIPS_RT_RD, MIPS_RT_RD, MIPS_RSTD, 0, MIPS_RSTD, MIPS_RSTD,      /* 0-7 */
    MIPS_ROLE_RS | MIPS_ROLE_RD, MIPS_ROLE_RS | MIPS_ROLE_RD, 0, 0, 0, 0, 0, 0,    /* 8-15 */
    MIPS_ROLE_RD, MIPS_R_, MIPS_ROLE_RD, MIPS_R_, 0, 0, 0, 0,                       /* 16-23 */
    MIPS_RST, MIPS_RST, MIPS_RST, MIPS_RST, 0, 0, 0, 0,                             /* 24-31 */
    MIPS_RSTD, MIPS_RSTD, MIPS_RSTD, MIPS_RSTD, MIPS_RSTD, MIPS_RSTD, MIPS_RSTD, MIPS_RSTD, /* 32-39 */
    0, 0, MIPS_RSTD, MIPS_RSTD, 0, 0, 0, 0,                                         /* 40-47 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
/* Roles of the primary opcodes (REGIMM: rs; its link forms add r31, see mips_role). */
static const uint8_t mips_primary_roles[64] = {
    0, MIPS_R_, 0, MIPS_ROLE_R31, MIPS_RST, MIPS_RST, MIPS_R_, MIPS_R_,             /* 0-7 */
    MIPS_RST, MIPS_RST, MIPS_RST, MIPS_RST, MIPS_RST, MIPS_RST, MIPS_RST, MIPS_ROLE_RT, /* 8-15 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                 /* 16-31 */
    MIPS_R_, MIPS_R_, MIPS_R_, MIPS_R_, MIPS_R_, MIPS_R_, MIPS_R_, 0,                /* 32-39: loads */
    MIPS_RST, MIPS_RST, MIPS_RST, MIPS_RST, 0, 0, MIPS_RST, 0,                      /* 40-47: stores */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
#undef MIPS_R_
#undef MIPS_RT_RD
#undef MIPS_RST
#undef MIPS_RSTD

/* Role of an instruction word (SPECIAL by function, REGIMM link forms with r31, others by opcode). */
static inline uint8_t mips_role(uint32_t w) {
    uint32_t op = mips_op(w);
    if (op == MIPS_OP_SPECIAL) return mips_special_roles[mips_funct(w)];
    if (op == MIPS_OP_REGIMM && (mips_rt(w) & 0x1Eu) == 0x10u) return MIPS_ROLE_RS | MIPS_ROLE_R31;
    return mips_primary_roles[op];
}

/* The register mask of a role: bit i for register i; r0 never counts. */
static inline uint32_t mips_role_mask(uint32_t w, uint8_t role) {
    uint32_t m = 0;
    if (role & MIPS_ROLE_RS) m |= 1u << mips_rs(w);
    if (role & MIPS_ROLE_RT) m |= 1u << mips_rt(w);
    if (role & MIPS_ROLE_RD) m |= 1u << mips_rd(w);
    if (role & MIPS_ROLE_R31) m |= 1u << 31;
    return m & ~1u;
}

static inline uint32_t mips_register_mask(uint32_t w) { return mips_role_mask(w, mips_role(w)); }

/* What the two instructions after a load do with it, which sets what the load costs in the load-timing model: the
 * delay slot uses the loaded register, the delay slot is another load, the instruction after it uses the register,
 * or none of these. Translated code passes it to the runtime for loads the block's fixed charge cannot price. */
enum { MIPS_LOAD_FOLLOWED_FREE = 0, MIPS_LOAD_FOLLOWED_BY_LOAD = 1, MIPS_LOAD_USED_IN_SLOT = 2, MIPS_LOAD_USED_AFTER = 3 };
static inline uint32_t mips_load_context(uint32_t load, uint32_t slot, uint32_t after) {
    const uint32_t loaded = (1u << mips_rt(load)) & ~1u;
    if (mips_register_mask(slot) & loaded) return MIPS_LOAD_USED_IN_SLOT;
    if (mips_is_load_op(mips_op(slot))) return MIPS_LOAD_FOLLOWED_BY_LOAD;
    if (mips_register_mask(after) & loaded) return MIPS_LOAD_USED_AFTER;
    return MIPS_LOAD_FOLLOWED_FREE;
}

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
