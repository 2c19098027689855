/* The precision shadows' geometry-engine side: the screen-coordinate FIFO's shadows that RTPS/RTPT fill, and the
 * precise-vertex lookup the GPU makes for each vertex word it draws. Emulation thread only. */
#ifndef VEXLAN_HW_PGXP_GTE_H
#define VEXLAN_HW_PGXP_GTE_H

#include <stdint.h>

#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/pgxp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counters, in this order, under the names the debug server reports. */
#define PGXP_STAT_NAMES(X)                                                                                          \
    X(lookups) X(dataflow_hit) X(fallback_hit) X(native) X(value_mismatch) X(trunc_reject) X(tolerance_reject)      \
    X(depth_only) X(w_valid) X(produced) X(swc2_stores) X(ppp_produced) X(ppp_window_fallback) X(tri_precise)       \
    X(tri_mixed) X(tri_native) X(rect_bypass) X(rect_partial) X(nclip_precise) X(nclip_disagree) X(nclip_corrected) \
    X(word_lookups) X(word_hit) X(word_untracked) X(word_mismatch) X(word_partial) X(word_no_z)
typedef struct PgxpStats {
#define PGXP_STAT_FIELD(n) uint64_t n;
    PGXP_STAT_NAMES(PGXP_STAT_FIELD)
#undef PGXP_STAT_FIELD
} PgxpStats;

typedef struct PgxpWordMiss {
    uint64_t sequence;
    uint32_t address, word, shadow_word;
    uint8_t flags, live, reason, pad;
} PgxpWordMiss;

typedef struct PgxpTriangleRecord {
    uint64_t sequence;
    uint32_t frame;
    uint32_t source;
    uint8_t opcode;
    uint8_t checkpoint;
    uint8_t found[3];
    uint8_t word_index[3];
    int16_t decoded_x[3], decoded_y[3];
    uint32_t word[3];
    int32_t precise_x[3], precise_y[3];
    uint16_t depth[3];
} PgxpTriangleRecord;

/* Producer side (the geometry engine). */
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const float record[4]);
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int32_t num, int32_t den, int32_t* x_out,
                         int32_t* y_out);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word);
void pgxp_gte_mvmva(const PGXPMvmva* record);
void pgxp_gte_op_end(uint32_t opcode);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
/* A stored word derived from a screen-coordinate register's word (the same bits 0-10 in both halves) takes the
 * register's live shadow (X, Y and a depth) moved by the halves' differences. 1 when stored, 0 when refused. */
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_word, uint32_t stored_word);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x_out, int32_t* y_out, uint16_t* z_out);
int pgxp_get_gte_sxy(int i, int32_t* x_out, int32_t* y_out);
int pgxp_get_gte_sxy_checked(int i, uint32_t word, int check, int32_t* x_out, int32_t* y_out);
int pgxp_get_gte_projection(int i, uint32_t word, float out[4]);
int pgxp_gte_nclip_precise(const uint32_t words[3], int64_t* out);
void pgxp_note_nclip(int disagree, int corrected);

/* Consumer side (the GPU). address 0xFFFFFFFF: the command did not come from memory. */
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t native_x, int32_t native_y, int32_t* x_out,
                            int32_t* y_out, uint16_t* z_out);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t native_x, int32_t native_y);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_load_projection(uint32_t address, uint32_t word, float out[4]);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record);
void pgxp_note_rect_bypass(int bypassed);

/* Diagnostics and test hooks. */
void pgxp_get_stats(PgxpStats* out);
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring_out, uint32_t* size_out);
uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring_out, uint32_t* size_out);
void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint16_t z, int live);
void pgxp_test_get_gte_sxy(int i, uint32_t* word_out, int32_t* x_out, int32_t* y_out, uint16_t* z_out,
                           int* live_out);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
