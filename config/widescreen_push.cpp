// The push of game.toml's [widescreen] table into the widescreen engine.
#include "config/widescreen_push.h"

#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_insn_sites.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_nclip.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "runtime/cpu/gte/gte_projection.h"

namespace {

template <typename T>
int32_t count_of(const std::vector<T>& v) {
    return int32_t(v.size());
}

// One field of every record, as the setters take them.
template <typename Site, typename Field>
std::vector<Field> column(const std::vector<Site>& sites, Field Site::*field) {
    std::vector<Field> out;
    out.reserve(sites.size());
    for (const Site& s : sites) out.push_back(s.*field);
    return out;
}

void push_instruction_sites(const VexlanV4::GameConfig& g) {
    using namespace VexlanV4;
    const auto& mr = g.masked_reject_sites;
    gpu_ws_set_masked_reject_sites(column(mr, &WidescreenMaskedRejectSite::address).data(),
                                   column(mr, &WidescreenMaskedRejectSite::expected).data(),
                                   column(mr, &WidescreenMaskedRejectSite::reject_mask).data(), count_of(mr));
    const auto& px = g.packed_x_sites;
    gpu_ws_set_packed_x_sites(column(px, &WidescreenPackedXSite::address).data(),
                              column(px, &WidescreenPackedXSite::expected).data(), count_of(px));
    const auto& keep = g.cull_keep_sites;
    gpu_ws_set_cull_keep_sites(column(keep, &WidescreenCullKeepSite::address).data(),
                               column(keep, &WidescreenCullKeepSite::expected).data(),
                               column(keep, &WidescreenCullKeepSite::result).data(), count_of(keep));
    const auto& scale = g.cull_scale_sites;
    std::vector<int32_t> scale_rt;
    for (const auto& s : scale) scale_rt.push_back(int32_t(s.operand));
    gpu_ws_set_cull_scale_sites(column(scale, &WidescreenCullScaleSite::address).data(),
                                column(scale, &WidescreenCullScaleSite::expected).data(), scale_rt.data(),
                                column(scale, &WidescreenCullScaleSite::half_extent).data(), count_of(scale));
    const auto& bound = g.signed_x_bound_sites;
    gpu_ws_set_signed_x_bound_sites(column(bound, &WidescreenSignedBoundSite::address).data(),
                                    column(bound, &WidescreenSignedBoundSite::expected).data(), count_of(bound));
    const auto& angle = g.angle_sites;
    gpu_ws_set_angle_sites(column(angle, &WidescreenAngleSite::address).data(),
                           column(angle, &WidescreenAngleSite::expected).data(), count_of(angle));

    // Fold rules: four slots per rule whatever its vertex count.
    std::vector<uint32_t> kinds, fold_addrs, fold_words, regs, consumers, consumer_words;
    for (const WidescreenSxyCullSite& r : g.sxy_cull_sites) {
        kinds.push_back(r.vertex_count);
        for (size_t c = 0; c < 4; c++) {
            fold_addrs.push_back(c < r.fold_addresses.size() ? r.fold_addresses[c] : 0);
            fold_words.push_back(c < r.fold_expected.size() ? r.fold_expected[c] : 0);
            regs.push_back(c < r.vertex_regs.size() ? r.vertex_regs[c] : 0);
        }
        consumers.push_back(r.consumer_address);
        consumer_words.push_back(r.consumer_expected);
    }
    gpu_ws_set_sxy_cull_sites(kinds.data(), fold_addrs.data(), fold_words.data(), regs.data(), consumers.data(),
                              consumer_words.data(), count_of(kinds));

    const auto& cone = g.aspect_cone_sites;
    std::vector<int32_t> queue_guard;
    for (const auto& s : cone) queue_guard.push_back(s.queue_guard);
    gpu_ws_set_aspect_cone(column(cone, &WidescreenAspectConeSite::address).data(),
                           column(cone, &WidescreenAspectConeSite::expected).data(),
                           column(cone, &WidescreenAspectConeSite::cosine_threshold).data(),
                           column(cone, &WidescreenAspectConeSite::object_reg).data(),
                           column(cone, &WidescreenAspectConeSite::x_reg).data(),
                           column(cone, &WidescreenAspectConeSite::z_reg).data(),
                           column(cone, &WidescreenAspectConeSite::y_reg).data(), queue_guard.data(), count_of(cone),
                           g.aspect_cone_forward_addr, g.aspect_cone_forward_offsets.data(),
                           g.aspect_cone_object_type_offset, int32_t(g.aspect_cone_hysteresis_pixels),
                           g.aspect_cone_queue_reserve, g.aspect_cone_queue_count_addrs.data(),
                           g.aspect_cone_queue_capacities.data(), g.aspect_cone_queue_type_masks.data());

    const std::vector<int32_t> w_imms(g.screen_w_imms.begin(), g.screen_w_imms.end());
    const std::vector<int32_t> h_imms(g.screen_h_imms.begin(), g.screen_h_imms.end());
    gpu_ws_set_cull_imms(w_imms.data(), count_of(w_imms), h_imms.data(), count_of(h_imms));
    gpu_ws_set_local_viewport_width_sites(g.netplay_local_viewport_width_sites.data(),
                                          count_of(g.netplay_local_viewport_width_sites));
}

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
    push_instruction_sites(g);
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
    gpu_ws_bg2d_configure(g.bg2d_layer_base, g.bg2d_ring_base, g.bg2d_map_size_addr, g.bg2d_layer_stride_addr,
                          g.bg2d_ring_cols, g.bg2d_layer_count, g.bg2d_layer_struct_stride, g.bg2d_packet_cap);
    gpu_ws_set_auto_ui_squash(g.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(g.auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(g.auto_ui_proportional);
    gpu_ws_set_precise_nclip(g.precise_nclip);
    gpu_ws_set_nw_hud_corners(g.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(g.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(g.nw_textured_edges, g.nw_textured_edge_scale);
    gpu_ws_set_clear_reveal(g.clear_reveal);
}

