// The widescreen cull margin M (pixels added on each side of the game's screen) and the evaluators that re-decide
// a game's off-screen tests with it. Interpreted code reaches them at its configured sites, generated and overlay
// code calls them directly. Without a margin each gives the result of the guest instruction at the site.
#pragma once
#include <cstdint>

extern "C" {

void gpu_ws_set_cull_guard_pixels(int32_t px);       // 0..256
void gpu_ws_set_activation_guard_pixels(int32_t px);  // 0..256

int32_t psx_ws_x_margin(void);
int32_t psx_ws_activation_margin(void);
int32_t psx_ws_x_margin_320(void);  // M on a 320-pixel screen
// Pixels on the game's screen rescaled to a 320-pixel screen, as M320 is.
int32_t gpu_ws_pixels_320(int32_t px);
int32_t gpu_ws_cull_guard_pixels(void);

// Branch and compare sites: the plain result is the instruction's (BLTZ, BGEZ, SLTI, SLTIU, SLTU, LUI).
uint32_t psx_ws_cull_bltz(int32_t x);
uint32_t psx_ws_cull_bgez(int32_t x);
uint32_t psx_ws_cull_bltz_hi(int32_t x);  // x a 16.16 screen X
uint32_t psx_ws_cull_slti(int32_t a, int32_t bound);
uint32_t psx_ws_cull_slti_lower(int32_t a, uint32_t imm);
uint32_t psx_ws_cull_sltiu(uint32_t a, uint32_t imm);
uint32_t psx_ws_cull_vxrange(uint32_t a, uint32_t imm);
uint32_t psx_ws_cull_sltu_band(uint32_t a, uint32_t b);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
// Value sites: the plain result is the value itself.
uint32_t psx_ws_screen_x_bound(uint32_t v);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
uint32_t psx_ws_xclip_bound(uint32_t v);
int32_t psx_ws_depth_bound(int32_t v);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_player_x_bound(int32_t v);
int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent);
uint32_t psx_ws_cull_keep_result(uint32_t plain, int32_t forced);
uint32_t psx_ws_masked_reject(int32_t flags, int32_t mask);  // BNE flags, $zero
uint32_t psx_ws_cull_sxy_and(uint32_t acc, uint32_t vertex);  // AND of packed screen positions
uint32_t psx_ws_sxy_read_x(uint32_t word, int32_t width);      // MFC2 of a screen-XY register

}  // extern "C"
