// The widescreen engine's view-angle and aspect-cone sites, the backdrop stretch switches and the manual view anchor are not built yet: their hooks answer the unchanged 4:3 value, and an anchor asked for is ignored with a note.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dma_services.h"
#include "runtime/not_available.h"

extern "C" {
int32_t g_ws_bd_stretch_on = 0;
int32_t g_ws_bd_stretch_pct = 0;

// The hooks generated code reaches through the overlay service table.
uint32_t psx_ws_aspect_cone_result(uint32_t vanilla, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return vanilla;
}
uint32_t psx_ws_angle_widen(uint32_t limit) { return limit; }

// Tags and anchors that mods ask for.
void gpu_ws_set_manual_view_anchor(int32_t, int32_t) { psx_not_available("widescreen manual view anchor"); }
}
