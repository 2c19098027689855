// The push of game.toml's [widescreen] table into the widescreen engine.
#include "config/widescreen_push.h"

#include "hw/gpu_widescreen.h"
#include "hw/gpu_ws_cull.h"
#include "hw/gpu_ws_native_wide.h"
#include "hw/gpu_ws_nclip.h"
#include "hw/gpu_ws_prepass.h"
#include "hw/gpu_ws_sites.h"
#include "hw/gpu_ws_viewport.h"
#include "hw/gte_projection.h"

namespace {

int32_t count_of(const std::vector<uint32_t>& v) { return int32_t(v.size()); }

}  // namespace

void push_widescreen_config(const VexlanV4::GameConfig& g) {
    gpu_ws_set_cull_screen_x_sites(g.screen_x_sites.data(), count_of(g.screen_x_sites));
    gpu_ws_set_slti_lower_cull_sites(g.slti_lower_sites.data(), count_of(g.slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(g.negsub_sites.data(), count_of(g.negsub_sites));
    gpu_ws_set_vxrange_cull_sites(g.vxrange_sites.data(), count_of(g.vxrange_sites));
    gpu_ws_set_depth_cull_sites(g.depth_sites.data(), count_of(g.depth_sites));
    gpu_ws_set_plane_nx_sites(g.plane_nx_sites.data(), count_of(g.plane_nx_sites));
    gpu_ws_set_xclip_load_sites(g.xclip_load_sites.data(), count_of(g.xclip_load_sites));
    gpu_ws_set_explicit_cull_sites(g.bias_sites.data(), count_of(g.bias_sites), g.slti_sites.data(),
                                   count_of(g.slti_sites), g.range_sites.data(), count_of(g.range_sites));
    gpu_ws_set_branch_cull_sites(g.bltz_sites.data(), count_of(g.bltz_sites), g.bgez_sites.data(),
                                 count_of(g.bgez_sites), g.branch_keep_sites.data(), count_of(g.branch_keep_sites));
    gpu_ws_set_bias_lower_cull_sites(g.bias_lower_sites.data(), count_of(g.bias_lower_sites));
    gpu_ws_set_clip_edge_x_load_sites(g.clip_edge_x_load_sites.data(), count_of(g.clip_edge_x_load_sites),
                                      g.clip_edge_width);
    gpu_ws_set_sxy_read_sites(g.sxy_read_sites.data(), count_of(g.sxy_read_sites), 0);
    psx_ws_set_backdrop_sites(g.backdrop_x_sites.data(), count_of(g.backdrop_x_sites));
    gpu_ws_set_cull_guard_pixels(int32_t(g.cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(int32_t(g.activation_guard_pixels));
    gpu_ws_set_auto_hooks(g.auto_screen_x, g.auto_backdrop);
    gpu_ws_set_full_2d(g.full_2d);
    gpu_ws_set_gte_game_mode(g.gte_game_mode);
    gpu_ws_set_gameplay_state_gate(g.gameplay_state_addr, g.gameplay_state_values.data(),
                                   count_of(g.gameplay_state_values));
    gte_ws_configure_dome_sites(g.dome_call_sites.data(), count_of(g.dome_call_sites));
    gpu_ws_set_local_viewport_native_wide(g.netplay_local_viewport == "vertical_split" &&
                                          g.netplay_local_viewport_renderer != "projection");
    gpu_ws_set_local_viewport_state_gate(g.netplay_local_viewport_state_addr,
                                         g.netplay_local_viewport_state_values.data(),
                                         count_of(g.netplay_local_viewport_state_values));
    gpu_ws_set_auto_ui_squash(g.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(g.auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(g.auto_ui_proportional);
    gpu_ws_set_precise_nclip(g.precise_nclip);
    gpu_ws_set_nw_hud_corners(g.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(g.nw_backdrop);
    gpu_ws_set_clear_reveal(g.clear_reveal);
}

