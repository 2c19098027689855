/* Guest cycle scale: with scale n every CPU-side charge (instructions, wait states, cache misses, MUL/DIV and GTE
 * latency) costs 1/n guest cycle, while devices keep real time. Optionally limited to moments the mod code opens (mod
 * gate) and to frames where up to eight RAM predicates hold (RAM gate); while a gate is shut the live scale is 1.
 *
 * Charges under a factor f != 0x10000: t = c * f + frac (64-bit); frac = t & 0xFFFF; charge = t >> 16.
 * This header is C and C++. */
#ifndef VEXLAN_RUNTIME_PSX_CYCLE_SCALE_H
#define VEXLAN_RUNTIME_PSX_CYCLE_SCALE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_GCS_ONE 0x10000u      /* Q16 factor of scale 1 */
#define PSX_GCS_MAX 64u
#define PSX_GCS_RAM_GATE_MAX 8u

extern uint32_t g_psx_gcs_recip_q16; /* Q16 charge factor of the live scale */
extern uint32_t g_psx_gcs_frac;      /* carried fraction, low 16 bits */
extern int32_t g_psx_gcs_batch;      /* batch profile: scaled charges may use the charge batch */

typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t size);

void psx_guest_cycle_scale_set(uint32_t n);         /* clamped to 1..64 */
void psx_guest_cycle_scale_set_gated(int flag);
void psx_guest_cycle_scale_gate_open(int flag);     /* mod gate */
void psx_mod_set_guest_cycle_scale_gate(int flag);  /* the same, ignored inside a mod host-output scope */
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader fn);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);            /* evaluate the RAM gate; once per vblank */
uint32_t psx_guest_cycle_scale(void);               /* live scale */
uint32_t psx_mod_guest_cycle_scale(void);
uint32_t psx_guest_cycle_scale_config(void);        /* configured scale */

/* Scale a CPU-side charge by the live factor, moving the carried fraction. */
uint32_t psx_guest_cycle_scale_apply(uint32_t cycles);

/* Gate state, snapshot section 19 (written only when the configured scale is not 1): three u32 LE words
 * (carried fraction, mod gate open, RAM gate open). */
#define PSX_GCS_SNAPSHOT_BYTES 12u
typedef struct PsxGuestCycleScaleSnapshot {
    uint32_t frac;
    uint32_t mod_gate_open;
    uint32_t ram_gate_open;
} PsxGuestCycleScaleSnapshot;
void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleSnapshot* out);
void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleSnapshot* in); /* gates, live rule, then fraction */
size_t psx_guest_cycle_scale_snapshot_bytes(void);  /* 12, or 0 when the section is not written */
void psx_guest_cycle_scale_snapshot_write(uint8_t* out);
int psx_guest_cycle_scale_snapshot_validate(const uint8_t* data, size_t length);
int psx_guest_cycle_scale_snapshot_read(const uint8_t* data, size_t length);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
