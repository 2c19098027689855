// View-angle widening and the aspect cone: the game's world-space visibility tests (a view half-angle loaded as an
// immediate, and a cosine test between the camera's forward vector and an object) re-decided for the wider view.
// Objects that only the wider view shows are admitted with a guard band, hysteresis and a check that the game's
// object queues keep room. Without a margin every answer is the game's own.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

extern "C" {

// Angle sites: ADDI/ADDIU rt, $zero, imm with imm a Q12 half-angle (4096 = one turn).
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* words, int32_t n);
// 1 at an angle site; with out non-null *out = the (widened) immediate.
int32_t psx_ws_angle_site(uint32_t pc, uint32_t word, int32_t* out);
uint32_t psx_ws_angle_widen(uint32_t angle);
int32_t psx_ws_widen_angle_q12(uint32_t angle, int32_t m);

// The per-site arrays hold n values; the forward offsets (X, Z, Y; default 0, 2, 4) and the three queue arrays
// hold three values each or are null.
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* words, const int32_t* cos_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const int32_t* queue_guard, int32_t n, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t type_offset, int32_t hysteresis_px,
                            uint32_t queue_reserve, const uint32_t* queue_count_addrs,
                            const uint32_t* queue_capacities, const uint32_t* queue_type_masks);
// 1 at an aspect-cone site (word 0 matches by address alone); with out non-null *out = the decision for the
// object whose address and position the site's registers hold.
int32_t psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out);
// 0 keep, 1 reject, or plain where nothing is widened.
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t plain, uint32_t object, uint32_t x, uint32_t z, uint32_t y);
int32_t psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                    int32_t cos_threshold, int32_t margin);

struct GpuWsAspectConeSiteStats {
    uint32_t site;  // address with bit 31 set
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
int32_t gpu_ws_get_aspect_cone_site_debug(uint32_t pc, GpuWsAspectConeSiteStats* out);

struct GpuWsAngleConeTotals {
    uint64_t cone[8];  // calls, identity, plain keep, visible, guard, hysteresis, outside reject, queue reject
    uint32_t queue_highwater[3];
    uint64_t angle_calls, angle_identity_43;
    uint32_t angle_max_vanilla, angle_max_widened;
};
void gpu_ws_get_angle_cone_totals(GpuWsAngleConeTotals* out);

int32_t gpu_ws_angle_cone_site_total(void);
// The render-pass checkpoint: the object keeps and the counters of the angle and cone decisions.
void gpu_ws_angle_checkpoint_save(void);
void gpu_ws_angle_checkpoint_restore(void);

}  // extern "C"
