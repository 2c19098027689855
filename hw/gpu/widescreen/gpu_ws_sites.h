// The game's off-screen test sites per kind (guest instruction addresses, matched on their physical 29 bits), set
// once from game.toml before the guest starts, and the predicates the interpreter asks at every candidate
// instruction. A table setter returns the number of distinct sites kept (at most 256; more are reported once).
#pragma once
#include <cstdint>

extern "C" {

int32_t gpu_ws_set_cull_screen_x_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_negsub_cull_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_depth_cull_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_plane_nx_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_xclip_load_sites(const uint32_t* list, int32_t n);
int32_t gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                       const uint32_t* range, int32_t range_n);
int32_t gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                     const uint32_t* keep, int32_t keep_n);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int32_t n, int32_t width);  // width 0: 320
void gpu_ws_set_sxy_read_sites(const uint32_t* list, int32_t n, int32_t width);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int32_t n);
// Re-decides whether the interpreter looks at sites (another site table changed).
void gpu_ws_sites_refresh_hooks(void);
int32_t psx_ws_clip_edge_width(void);
int32_t psx_ws_sxy_read_width(void);
void psx_ws_set_backdrop_sites(const uint32_t* list, int32_t n);  // at most 16

int32_t psx_ws_is_backdrop_site(uint32_t pc);
int32_t psx_ws_is_cull_screen_x_site(uint32_t pc);
int32_t psx_ws_is_cull_bias_site(uint32_t pc);
int32_t psx_ws_is_cull_bias_lower_site(uint32_t pc);
int32_t psx_ws_is_cull_slti_site(uint32_t pc);
int32_t psx_ws_is_cull_slti_lower_site(uint32_t pc);
int32_t psx_ws_is_cull_range_site(uint32_t pc);
int32_t psx_ws_is_cull_negsub_site(uint32_t pc);
int32_t psx_ws_is_cull_vxrange_site(uint32_t pc);
int32_t psx_ws_is_cull_depth_site(uint32_t pc);
int32_t psx_ws_is_cull_plane_nx_site(uint32_t pc);
int32_t psx_ws_is_cull_xclip_load_site(uint32_t pc);
int32_t psx_ws_is_cull_bltz_site(uint32_t pc);
int32_t psx_ws_is_cull_bgez_site(uint32_t pc);
int32_t psx_ws_is_cull_branch_keep_site(uint32_t pc);
int32_t psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int32_t psx_ws_is_cull_sxy_read_site(uint32_t pc);

}  // extern "C"
