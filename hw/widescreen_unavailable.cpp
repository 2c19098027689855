// The widescreen engine's packet tag tables for backgrounds, masks and roles, view-angle and aspect-cone sites are not built yet: their hooks answer the unchanged 4:3 value, and tags and anchors asked for are ignored with a note.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dma_services.h"
#include "runtime/not_available.h"

extern "C" {
int32_t g_ws_bd_stretch_on = 0;
int32_t g_ws_bd_stretch_pct = 0;
int32_t psx_ws_prim_in_backdrop(void) { return 0; }

// The hooks generated code reaches through the overlay service table.
uint32_t psx_ws_aspect_cone_result(uint32_t vanilla, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return vanilla;
}
uint32_t psx_ws_angle_widen(uint32_t limit) { return limit; }

// Tags and anchors that mods ask for.
void gpu_ws_tag_hud_primitive(uint32_t, int32_t) { psx_not_available("widescreen primitive roles"); }
void gpu_ws_tag_world_primitive(uint32_t, int32_t) { psx_not_available("widescreen primitive roles"); }
void gpu_ws_tag_screen_mask_quad(uint32_t) { psx_not_available("widescreen screen masks"); }
void gpu_ws_tag_radial_screen_mask_quad(uint32_t, float) { psx_not_available("widescreen screen masks"); }
void gpu_ws_tag_feedback_rect(uint32_t) { psx_not_available("widescreen feedback rectangles"); }
void gpu_ws_set_manual_view_anchor(int32_t, int32_t) { psx_not_available("widescreen manual view anchor"); }
}
