/* The geometry engine's precision timeline: the geometry-correction cache (the 16.16 position the engine computed for
 * each integer screen position in the current generation), speculative runs that postpone invalidation, and nested
 * checkpoints that undo cache writes made during a render transaction. Emulation thread only. */
#ifndef VEXLAN_HW_GTE_PRECISION_H
#define VEXLAN_HW_GTE_PRECISION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous);
uint32_t gte_geometry_correction_hits(void);
/* sxy: X in the low 16 bits, Y in the high 16 bits, signed. 1 and the 16.16 position, else 0. */
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);
/* Records the position a perspective transform computed for the screen position it pushed. */
void gte_geometry_correction_record(int32_t sx, int32_t sy, int64_t x, int64_t y);

void gte_precision_timeline_invalidate(void);
int gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
int gte_precision_speculative_active(void);
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);
uint32_t gte_precision_generation(void);
void gte_precision_tracking_set(int on);
void gte_precision_store_word(uint32_t address, uint32_t reg);
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x_out, int32_t* y_out, uint16_t* z_out);
void gte_precision_invalidate_word(void);

/* Replay sandbox: every precision side effect of the engine is suppressed while it is on. */
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
int gte_replay_sandbox_active(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
