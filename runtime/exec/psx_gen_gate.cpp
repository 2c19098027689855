// The combined fast-path word of generated code, recomputed from the flags of the modules that own them.
#include "runtime/exec/psx_gen_gate.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/psx_cycles.h"
#include "runtime/psx_cycle_scale.h"

extern "C" {
extern int32_t g_ls_mode;
extern int32_t g_ds_recording;
extern int32_t g_ram_read_watch_active;
extern int32_t g_dma_exec_depth;
extern int32_t g_psx_render_pass_active;
extern int32_t g_psx_track_last_store;
extern int32_t g_host_store_depth;
extern int32_t g_psx_ram_store_observed;
extern void (*g_overlay_flush_pending_cycles)(void);

uint32_t g_psx_gen_gate = 0;
PsxGenCarry g_psx_gen_carry;
}

uint32_t psx_gen_gate_compute(void) {
    const bool shared = (g_ls_mode | g_ls_replay_active | g_ds_recording | g_dma_exec_depth) != 0;
    uint32_t gate = 0;
    if (shared || g_ram_read_watch_active) gate |= PSX_GEN_GATE_LOAD;
    if (shared || (g_psx_render_pass_active | g_psx_track_last_store | g_host_store_depth | g_psx_ram_store_observed) ||
        g_overlay_flush_pending_cycles != nullptr)
        gate |= PSX_GEN_GATE_STORE;
    if (g_psx_gcs_recip_q16 != PSX_GCS_ONE || (g_ls_replay_active | g_event_step_conservative) != 0)
        gate |= PSX_GEN_GATE_CHARGE;
    return gate;
}

void psx_gen_gate_refresh(void) { g_psx_gen_gate = psx_gen_gate_compute(); }

void psx_gen_gate_verify(const char* where) {
#ifndef NDEBUG
    const uint32_t want = psx_gen_gate_compute();
    if (g_psx_gen_gate == want) return;
    std::fprintf(stderr, "fast-path gate out of step at %s: 0x%X, the flags say 0x%X\n", where, g_psx_gen_gate, want);
    std::abort();
#else
    (void)where;
#endif
}
