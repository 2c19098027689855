/* Sub-pixel precision shadows (PGXP): beside every guest word that may hold a screen coordinate, a record with the
 * same coordinates in 16.16 fixed point, followed through registers and memory as the guest moves the word, so the
 * GPU can draw the precise position of a vertex it reads back from a drawing packet. Emulation thread only. */
#ifndef VEXLAN_HW_PGXP_H
#define VEXLAN_HW_PGXP_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/mips_decode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The families of ALU words the shadow rules tell apart, from the word: the hooks pick a family's rules by it, and
 * the translator the family's entry point (psx_pgxp_alu_lui .. psx_pgxp_alu_other). */
enum {
    PSX_PGXP_ALU_LUI, PSX_PGXP_ALU_ADDIMM, PSX_PGXP_ALU_LOGICIMM, PSX_PGXP_ALU_SHIFT, PSX_PGXP_ALU_ADD,
    PSX_PGXP_ALU_OR, PSX_PGXP_ALU_LOGIC, PSX_PGXP_ALU_MOVEFROM, PSX_PGXP_ALU_MOVETO, PSX_PGXP_ALU_OTHER
};
static inline int psx_pgxp_alu_family(uint32_t w) {
    switch (mips_op(w)) {
    case MIPS_OP_LUI: return PSX_PGXP_ALU_LUI;
    case MIPS_OP_ADDI: case MIPS_OP_ADDIU: return PSX_PGXP_ALU_ADDIMM;
    case MIPS_OP_ANDI: case MIPS_OP_ORI: case MIPS_OP_XORI: return PSX_PGXP_ALU_LOGICIMM;
    case MIPS_OP_SPECIAL: break;
    default: return PSX_PGXP_ALU_OTHER;
    }
    switch (mips_funct(w)) {
    case MIPS_FN_SLL: case MIPS_FN_SRL: case MIPS_FN_SRA: case MIPS_FN_SLLV: case MIPS_FN_SRLV: case MIPS_FN_SRAV:
        return PSX_PGXP_ALU_SHIFT;
    case MIPS_FN_ADD: case MIPS_FN_ADDU: case MIPS_FN_SUB: case MIPS_FN_SUBU: return PSX_PGXP_ALU_ADD;
    case MIPS_FN_OR: return PSX_PGXP_ALU_OR;
    case MIPS_FN_AND: case MIPS_FN_XOR: case MIPS_FN_NOR: return PSX_PGXP_ALU_LOGIC;
    case MIPS_FN_MFHI: case MIPS_FN_MFLO: return PSX_PGXP_ALU_MOVEFROM;
    case MIPS_FN_MTHI: case MIPS_FN_MTLO: return PSX_PGXP_ALU_MOVETO;
    default: return PSX_PGXP_ALU_OTHER;
    }
}

/* Shadow flags. */
#define PGXP_X_VALID 0x01u
#define PGXP_Y_VALID 0x02u
#define PGXP_Z_VALID 0x04u
#define PGXP_PROJ_VALID 0x08u
#define PGXP_X_RELAXED 0x10u   /* the precise X may lie from the native value up to one pixel above it */
#define PGXP_Y_RELAXED 0x20u
#define PGXP_UNCLAMPED 0x40u   /* the engine's unclamped result, outside the native clamp */

typedef struct PGXPValue {
    int32_t x, y;        /* 16.16: low and high halfword */
    uint16_t z;          /* screen depth; 0 = none */
    uint16_t flags;
    uint32_t value;      /* the native word this shadow describes */
    uint32_t generation; /* live only while equal to the current generation */
    float projection[4]; /* the third float also holds the unclamped depth */
} PGXPValue;

typedef struct PgxpStoreRecord {
    uint64_t sequence;
    uint32_t frame, pc, address, value;
    uint8_t opcode, source_reg, source_live, pad;
    uint16_t source_flags, dest_flags;
    int32_t dest_x, dest_y;
} PgxpStoreRecord;

/* A word's shadow taken aside and put back later (code built elsewhere that moves or replays guest memory). */
typedef struct PgxpWordCapture {
    uint32_t address;    /* physical */
    uint32_t word;       /* the native word the shadow was taken for */
    uint32_t generation; /* the generation at capture */
    uint32_t captured;   /* 1 when a live shadow of the same word existed */
    int32_t x, y;
    uint16_t z, flags;
    float projection[4];
} PgxpWordCapture;

typedef struct PgxpProjectiveScope {
    int32_t saved_enabled, saved_cpu_mode, open;
} PgxpProjectiveScope;

/* The exported switch the hooks test: enabled and not suppressed. */
extern int32_t g_pgxp_active;

/* Settings. */
/* Off, every shadow and the store ring given back, the settings at their defaults: the engine as the process starts. */
void pgxp_reset(void);
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
int pgxp_test_active(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float t);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int on);
int pgxp_culling(void);
void pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_requested(int* cpu_out, int* cull_out);
int pgxp_mod_request_take(int* cpu_out, int* cull_out);

/* Instruction hooks (the interpreter, and overlay code through its service table). The destination register already
 * holds its new value. */
uint32_t psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, int32_t value);
/* R-type: (rs, rt); shifts: (rt, amount); immediates: (rs, immediate); MFHI/MFLO/MTHI/MTLO: (moved value, 0). */
void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
/* psx_pgxp_alu() of a word of one family, for a caller that decoded the word beforehand: LUI; ADDI/ADDIU;
 * ANDI/ORI/XORI; the shifts; ADD/ADDU/SUB/SUBU; OR; AND/XOR/NOR; MFHI/MFLO; MTHI/MTLO; the rest (the set-less-than
 * words). */
#define PSX_PGXP_ALU_FAMILY(f) \
    void psx_pgxp_alu_##f(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
PSX_PGXP_ALU_FAMILY(lui) PSX_PGXP_ALU_FAMILY(addimm) PSX_PGXP_ALU_FAMILY(logicimm) PSX_PGXP_ALU_FAMILY(shift)
PSX_PGXP_ALU_FAMILY(add) PSX_PGXP_ALU_FAMILY(or) PSX_PGXP_ALU_FAMILY(logic) PSX_PGXP_ALU_FAMILY(movefrom)
PSX_PGXP_ALU_FAMILY(moveto) PSX_PGXP_ALU_FAMILY(other)
#undef PSX_PGXP_ALU_FAMILY
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, int32_t lo, int32_t a, int32_t b);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);

/* Writes by DMA and host-side stores kill the word's shadow; guest stores come through the store hook. */
void pgxp_invalidate_word(uint32_t address);
/* A new generation: every shadow dies at once (deferred while suppressed). */
void pgxp_invalidate_all(void);
/* Capture: 1 when a live shadow of the word was taken, 0 otherwise (out still names address, word and generation).
 * Restore: only inside a checkpoint that is not lossy, onto an aligned main-RAM, scratchpad or used mod-window word,
 * from a record of the same word captured in the checkpoint's generation (at the same address, or any valid one for
 * the relocated form); the target is cleared or filled. 1 when done, 0 when refused. */
int pgxp_capture_word_shadow(uint32_t address, uint32_t word, PgxpWordCapture* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* record);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PgxpWordCapture* record);
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
int pgxp_checkpoint_open(void);
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);
void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame);
uint64_t pgxp_store_ring(const PgxpStoreRecord** ring_out, uint32_t* size_out);
/* kind 0: memory word at key; 1: general register key (32 HI, 33 LO); 2: GTE data register key. */
int pgxp_debug_shadow(int kind, uint32_t key, int* live_out, uint32_t* value_out, uint32_t* flags_out, int32_t* x_out,
                      int32_t* y_out, uint32_t* z_out);

/* The scalar shadow of general register reg (32 HI, 33 LO): 1 with its fields, 0 for no such register. */
int pgxp_debug_scalar(uint32_t reg, int* live_out, uint32_t* value_out, double* v_out);

uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t g);
int pgxp_test_suppress_depth(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
