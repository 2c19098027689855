// The widescreen, HUD and display services plugin code calls: each hands its arguments to the GPU's widescreen engine
// or display and returns what that answers. Main thread only.
#include <cstdint>

#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "mods/mod_plugin_services.h"
#include "runtime/bus/memory.h"
#include "runtime/mod_memory.h"

extern "C" {

int32_t psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int32_t psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int32_t enable, int32_t anchor) {
    gpu_ws_set_manual_view_anchor(enable, anchor);
}

void psx_mod_tag_hud_primitive(uint32_t address, int32_t role) { gpu_ws_tag_hud_primitive(address, role); }
void psx_mod_anchor_hud_primitive(uint32_t address, int32_t side) { gpu_ws_tag_hud_prim(address, side); }
void psx_mod_anchor_hud_primitive_projected(uint32_t address, int32_t side) {
    gpu_ws_tag_hud_prim_projected(address, side);
}
void psx_mod_tag_world_primitive(uint32_t address, int32_t role) { gpu_ws_tag_world_primitive(address, role); }
void psx_mod_tag_screen_mask_quad(uint32_t address) { gpu_ws_tag_screen_mask_quad(address); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t address, float factor) {
    gpu_ws_tag_radial_screen_mask_quad(address, factor);
}
void psx_mod_tag_feedback_rect(uint32_t address) { gpu_ws_tag_feedback_rect(address); }

void psx_mod_set_adaptive_backdrop_preload(int32_t enable) { gpu_ws_set_adaptive_backdrop_preload(enable); }

int psx_mod_set_background_arena(uint32_t address, uint32_t size) {
    if (size == 0) {
        gpu_ws_bg2d_set_host_arena(0, 0);
        return 1;
    }
    // The packets are drawn from where the GPU's DMA reads them: guest RAM or the GPU-DMA window.
    const uint32_t p = address & 0x1FFFFFFFu;
    const bool in_ram = p < g_psx_ram_size && size <= g_psx_ram_size - p;
    if (size < 32 || (p & 31) != 0 || !(in_ram || psx_mod_gpu_dma_memory_contains(address, size))) return 0;
    gpu_ws_bg2d_set_host_arena(address, size);
    return 1;
}
int32_t psx_mod_set_gte_sxy_tracking(int32_t enable) { return gpu_ws_set_gte_sxy_tracking(enable); }
int32_t psx_mod_gte_sxy_recent(int32_t x, int32_t y) { return gpu_ws_gte_sxy_recent(x, y); }

uint32_t psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}
uint32_t psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}

}  // extern "C"
