// Fakes of the widescreen hooks that generated code reaches through the overlay service table, for test executables
// built without the widescreen engine: every hook answers with the unchanged (4:3) value.
#include <cstdint>

#include "runtime/cpu/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t psx_ws_backdrop_x(int32_t x) { return x; }
VEXLAN_FAKE int32_t psx_ws_x_margin(void) { return 0; }
VEXLAN_FAKE void psx_ws_sprite_tag(CPUState*) {}
VEXLAN_FAKE uint32_t psx_ws_backdrop_value(uint32_t value, int32_t, int32_t) { return value; }
VEXLAN_FAKE int32_t psx_ws_player_x_bound(int32_t x) { return x; }
VEXLAN_FAKE int32_t psx_ws_depth_bound(int32_t z) { return z; }
VEXLAN_FAKE int32_t psx_ws_plane_nx(int32_t nx) { return nx; }
VEXLAN_FAKE uint32_t psx_ws_xclip_bound(uint32_t x) { return x; }
VEXLAN_FAKE uint32_t psx_ws_cull_keep_result(uint32_t vanilla, int32_t) { return vanilla; }
VEXLAN_FAKE uint32_t psx_ws_aspect_cone_result(uint32_t, uint32_t vanilla, uint32_t, uint32_t, uint32_t, uint32_t) {
    return vanilla;
}
VEXLAN_FAKE uint32_t psx_ws_angle_widen(uint32_t limit) { return limit; }
VEXLAN_FAKE uint32_t psx_ws_screen_x_bound(uint32_t x) { return x; }
VEXLAN_FAKE uint32_t psx_ws_masked_reject(int32_t flags, int32_t mask) { return (uint32_t)(flags & mask); }
VEXLAN_FAKE uint32_t psx_ws_nclip_branch(uint32_t, uint32_t, int32_t, int32_t vanilla) { return (uint32_t)vanilla; }
VEXLAN_FAKE int32_t psx_ws_cull_scale(int32_t a, int32_t) { return a; }
VEXLAN_FAKE int32_t gte_nclip_exact_sign(int32_t nclip, uint32_t, uint32_t) { return (nclip > 0) - (nclip < 0); }

}
