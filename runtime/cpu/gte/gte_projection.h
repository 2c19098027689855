/* Geometry engine: what the perspective commands do beyond the device to show a wider picture. The widescreen
 * squeeze of projected X offsets (with the far-vertex exemption and the dome expansion of far geometry), the
 * field-of-view factor on H, the depth statistics and probe, and the projection published to the post-processing
 * pass. All of it is set by the frontend and the debug server and read by RTPS/RTPT on the emulation thread, except
 * the post-processing block, which another thread reads through a sequence counter. */
#ifndef VEXLAN_HW_GTE_PROJECTION_H
#define VEXLAN_HW_GTE_PROJECTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Squeeze for a display aspect num:den: (4·den):(3·num) reduced; 1:1 for a non-positive argument. */
void gte_set_display_aspect(int32_t num, int32_t den);
/* H is multiplied by num/den (1:1 when either is not positive). */
void gte_set_fov_scale(int32_t num, int32_t den);
/* Far vertices (SZ3 at or beyond the threshold) skip the squeeze; returns the stored 0/1. */
int32_t gte_ws_set_suppress(int32_t on);
void gte_ws_set_far_threshold(int32_t sz);
int32_t gte_ws_get_far_threshold(void);
/* Writes the depth statistics (each output optional; min is 0 when nothing was counted) and resets them. */
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* count, int32_t* far_count);
/* Dome factor (3·num):(4·den) for aspects wider than 4:3, else 1:1. */
void gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den);
/* Guest call sites whose projections skip the squeeze (at most 32, masked to physical addresses). */
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t n);
/* Depth probe: on clears the 48 entries; a positive threshold replaces the stored one. */
void gte_dome_probe(int32_t on, int32_t threshold);
int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* max_sz, int32_t cap);

/* The projection the post-processing pass reads each presented frame. */
typedef struct GtePostfxProjection {
    uint32_t h;       /* the control register H, not scaled */
    int32_t ofx, ofy; /* 16.16 screen offsets */
} GtePostfxProjection;
uint32_t gte_postfx_projection_enable(int32_t on);
int32_t gte_postfx_projection_read(GtePostfxProjection* out);

/* Frame presented as plain 4:3 (menus, movies): the squeeze and the dome stay off. Answered by the GPU's
 * widescreen engine. */
int32_t gpu_ws_present_native_43(void);

#ifdef __cplusplus
}  /* extern "C" */

namespace Vexlan::GTE {

/* H as the projection uses it: the field-of-view factor applied, limited to 1..0xFFFF. */
uint32_t gte_h_scaled(uint32_t h);
/* The widescreen X factor for one projected vertex: P = IR1·Q, sz = the new SZ3. Returns P with the factor applied
 * and writes the factor (1:1 when none). sandbox: a replay that must leave no statistics behind. */
int64_t gte_ws_project_x(int64_t p, uint32_t sz, bool sandbox, int32_t* num, int32_t* den);
/* After a vertex's decision, outside a replay: the depth probe and the post-processing publication. */
void gte_ws_after_projection(uint32_t sz, uint32_t h, int32_t ofx, int32_t ofy);
/* Nothing above changes a projection or records anything: the perspective commands skip the calls. */
bool gte_projection_plain();

}  // namespace Vexlan::GTE
#endif

#endif
