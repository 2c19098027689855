/* Load acceleration: a high-level replacement of the game library's vblank-counter query. Called with the query
 * argument (r4 = -1), it produces the function's results (r2 = the vblank counter, r3 = the saved root counter 1
 * value) and the timing of its instructions directly; while the CD drive is loading and the caller is a listed site,
 * it first moves the clock to the next device event, so a game polling the counter during a load burns no host time.
 *
 * Depends only on guest state, so it stays on under netplay. Guest thread only. This header is C and C++. */
#ifndef VEXLAN_RUNTIME_LOAD_ACCEL_H
#define VEXLAN_RUNTIME_LOAD_ACCEL_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VSYNC_QUERY_MAX_SITES 48
#define PSX_VSYNC_QUERY_MAX_JUMP 1200000u  /* cycles one poll may jump, at most */

void psx_vsync_query_hle_configure(uint32_t function, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
/* Back to the state before any configuration: no function, switches on, no sites, statistics zero. */
void psx_vsync_query_hle_reset(void);
void psx_vsync_query_hle_set_enabled(int32_t flag);
void psx_vsync_query_hle_set_horizon_enabled(int32_t flag);
void psx_vsync_query_hle_set_extra_horizon_enabled(int32_t flag);
void psx_vsync_query_hle_set_horizon_any(int32_t flag);
/* Return addresses of callers whose polls may jump the clock; 0, duplicates and a 49th entry are ignored. */
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);

/* 1 when pc is the configured function and the replacement performed it (pc = the return address); else 0. */
int32_t psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
int32_t psx_vsync_query_hle_enter(CPUState* cpu, uint32_t function, uint32_t counter, uint32_t gpustat_ptr,
                                  uint32_t timer1_ptr, uint32_t timer1_cache);

/* Statistics as JSON members without braces, truncated to size. */
void psx_vsync_query_hle_stats_json(char* buffer, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles); /* either may be NULL */

/* What the clock jump asks of the machine; by default the CD-ROM controller and the interrupt controller. */
typedef struct VsyncQueryDevices {
    int (*cdrom_load_in_progress)(void);
    uint32_t (*cycles_to_next_event)(void);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t mask);
} VsyncQueryDevices;
void psx_vsync_query_hle_set_devices(const VsyncQueryDevices* devices); /* NULL: the machine's own */
const VsyncQueryDevices* psx_vsync_query_hle_devices(void);             /* the ones asked now */
/* The machine's own answers from the CD-ROM drive, which registers them; until it does, no load is in progress and
 * the drive raises nothing. */
void psx_vsync_query_hle_set_cdrom(int (*load_in_progress)(void), uint32_t (*cycles_to_irq)(uint32_t mask));

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
