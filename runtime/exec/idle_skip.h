/* Idle-loop skip: the interrupt check points report where the guest is while no interrupt is pending; when the same
 * check point comes round with identical registers, no device access and no store (or only a counting store or a
 * counting register) four times in a row, the loop is idle, and the clock jumps a whole number of iterations up to the
 * next event that could end the wait, applying the counting those iterations would have done.
 *
 * Off under netplay and state self-checks. Guest thread only. This header is C and C++. */
#ifndef VEXLAN_RUNTIME_IDLE_SKIP_H
#define VEXLAN_RUNTIME_IDLE_SKIP_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_IDLE_SKIP_MAX_SITES 16
#define PSX_IDLE_SKIP_MAX_QUANTUM 32768u    /* cycles per iteration, at most */
#define PSX_IDLE_SKIP_MAX_CYCLES 1200000u  /* one skip jumps at most this far */

/* Settings: -1 not yet decided, 0 off, 1 on. */
extern int32_t g_idle_skip_enabled;
extern int32_t g_idle_skip_ext;       /* store-counter loops at audited sites */
extern int32_t g_idle_note_suppress;  /* nesting count: while non-zero, check points are not observed */

/* Statistics. */
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

typedef void (*PsxIdleHostWriter)(uint32_t address, uint32_t value);

/* The detector; called by the interrupt check with the check point's address. */
void psx_idle_note_check(CPUState* cpu, uint32_t pc);
/* 0 under netplay or self-check; else the setting, decided from PSX_IDLE_SKIP ("1" at its start = on) if unset. */
int32_t psx_idle_skip_is_enabled(void);
void psx_idle_skip_set_host_writer(PsxIdleHostWriter fn);
/* The bus's store-tracking cells; a missing flag becomes a private dummy, a missing address or value 0xFFFFFFFF. */
void psx_idle_skip_set_store_tracker(int32_t* flag, uint32_t* address, uint32_t* value);
/* Copies at most 16 sites; a negative count or a NULL list clears them. */
void psx_idle_skip_set_store_counter_sites(const uint32_t* list, int32_t count);
void psx_idle_skip_set_audited_only(int32_t flag);
/* Forgets the candidate loop (after a snapshot restore). */
void psx_idle_skip_reset_detector(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
