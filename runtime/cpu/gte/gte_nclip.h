/* Precise back-face decisions: a memo of the last two NCLIP results with the sign the sub-pixel screen positions give,
 * the queries the widescreen engine's branch sites and generated code ask, and per-function and per-site statistics.
 * Emulation thread only; nothing here is part of a machine snapshot. */
#ifndef VEXLAN_HW_GTE_NCLIP_H
#define VEXLAN_HW_GTE_NCLIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GteNclipStat {
    uint32_t key;        /* function: PC of the last recorded store; site: the caller's guest address */
    uint32_t count;
    uint32_t counter_a;  /* function: precise/native disagreements; site: precise sign used and different */
    uint32_t counter_b;  /* function: a native coordinate at a saturation limit; site: no precise result */
    uint32_t last_frame;
} GteNclipStat;

/* Sign (-1, 0, 1) to use for a native NCLIP value at guest call site `site`; the third argument is unused. */
int32_t gte_nclip_exact_sign(int32_t native, uint32_t site, uint32_t unused);
/* 1 when a native 0 is to be treated as front-facing. */
int32_t gte_nclip_zero_positive(int32_t native, uint32_t site);
/* 1 and the precise sign in *out when `native` is the last (previous) NCLIP's value, produced from horizontally
 * saturated positions with a valid precise sign; else 0 and *out untouched. */
int32_t gte_nclip_native_wide_sign(int32_t native, int32_t* out);
int32_t gte_nclip_native_wide_previous_sign(int32_t native, int32_t* out);

void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* rows, int cap);
int gte_nclip_site_stats(GteNclipStat* rows, int cap);
void gte_nclip_stats_dropped(uint32_t* func_dropped, uint32_t* site_dropped);
void gte_nclip_stats_reset(void);

/* The engine's side: the NCLIP command hands over its final native value with the screen registers it read (SXY0-2,
 * SZ1-3) and H; a command start or a register write ends the zero-safe memo; a precision generation bump ends the
 * precise results. */
void gte_nclip_record(int32_t native, const uint32_t sxy[3], const uint16_t sz[3], uint32_t h);
/* The zero-safe memo's mark, cleared inline: every register move and command clears it. */
extern uint8_t g_gte_nclip_zero_safe;
static inline void gte_nclip_zero_safe_clear(void) { g_gte_nclip_zero_safe = 0; }
void gte_nclip_generation_bumped(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
