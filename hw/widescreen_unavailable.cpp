// The widescreen engine is not built yet: every hook answers the unchanged 4:3 value.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dma_services.h"

extern "C" {
int32_t g_ws_bd_stretch_on = 0;
int32_t g_ws_bd_stretch_pct = 0;
int32_t psx_ws_prim_in_backdrop(void) { return 0; }
void psx_ws_note_gte_project(uint32_t) {}
void gpu_ws_note_gte_sxy(int32_t, int32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}

// The hooks generated code reaches through the overlay service table.
int32_t psx_ws_backdrop_x(int32_t x) { return x; }
int32_t psx_ws_x_margin(void) { return 0; }
void psx_ws_sprite_tag(CPUState*) {}
uint32_t psx_ws_backdrop_value(uint32_t value, int32_t, int32_t) { return value; }
int32_t psx_ws_player_x_bound(int32_t x) { return x; }
int32_t psx_ws_depth_bound(int32_t z) { return z; }
int32_t psx_ws_plane_nx(int32_t nx) { return nx; }
uint32_t psx_ws_xclip_bound(uint32_t x) { return x; }
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, int32_t) { return vanilla; }
uint32_t psx_ws_aspect_cone_result(uint32_t vanilla, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return vanilla;
}
uint32_t psx_ws_angle_widen(uint32_t limit) { return limit; }
uint32_t psx_ws_screen_x_bound(uint32_t x) { return x; }
uint32_t psx_ws_masked_reject(int32_t flags, int32_t mask) { return uint32_t(flags & mask); }
uint32_t psx_ws_nclip_branch(uint32_t, uint32_t, int32_t, int32_t vanilla) { return uint32_t(vanilla); }
int32_t psx_ws_cull_scale(int32_t a, int32_t) { return a; }
// Without precise vertices the sign of the integer NCLIP result is the exact one.
int32_t gte_nclip_exact_sign(int32_t nclip, uint32_t, uint32_t) { return (nclip > 0) - (nclip < 0); }
}
