// The GPU's widescreen engine: its configuration (mode, aspect, the 2D squeeze, switches), the per-frame scene
// decision that keeps menus and movies at 4:3, the geometry engine's evidence, backdrop widening and the debug
// record. Emulation thread only.
#pragma once
#include <cstdint>

extern "C" {

// ---- Configuration ----
// mode 0 off, 1 projection, 2 native wide; num:den the target display aspect (non-positive parts become 4:3).
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
void gpu_ws_set_margin_override(int32_t px);
void gpu_ws_set_adaptive_backdrop_preload(int32_t on);
void gpu_ws_set_local_view_only(int32_t on);
void gpu_ws_set_local_view_scope(int32_t on);
int32_t gpu_ws_local_view_only(void);
// Extra columns per side in native-wide mode (0 otherwise).
int32_t gpu_ws_configured_x_reveal(void);

// ---- Scene inputs ----
void gpu_ws_set_full_2d(int32_t on);
void gpu_ws_set_gte_game_mode(int32_t on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t count);
typedef int (*GpuWsScenePredicate)(void);
void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate fn);
void psx_mod_set_world_scene_predicate(GpuWsScenePredicate fn);
// Native-wide mode: 1 when a retained scene starts, 2 while it continues, anything else for none. The decision of
// the frame before the scene is held while it lasts on the same display area.
typedef int (*GpuWsRetainedScenePredicate)(void);
void psx_mod_set_retained_scene_predicate(GpuWsRetainedScenePredicate fn);

// ---- Scene decision ----
int32_t ws_game_mode(void);
// 1 when this frame is presented as plain 4:3 (always 0 with widescreen off).
int32_t gpu_ws_present_native_43(void);
int32_t ws_native_wide_active(void);

// ---- Geometry-engine evidence ----
void psx_ws_note_gte_project(uint32_t count);
void gpu_ws_note_gte_sxy(int32_t x, int32_t y);
int32_t gpu_ws_set_gte_sxy_tracking(int32_t on);
int32_t gpu_ws_gte_sxy_recent(int32_t x, int32_t y);

// ---- Backdrop widening ----
// Automatic screen-cull recognition in interpreted code; automatic backdrop handling.
void gpu_ws_set_auto_hooks(int32_t cull, int32_t backdrop);
int32_t psx_ws_auto_cull_on(void);
int32_t psx_ws_auto_backdrop_on(void);
int32_t psx_ws_backdrop_preload(void);
extern int32_t g_ws_bd_margin;
// Set by the interpreter just before it asks for a backdrop value (it notes its own ring entry); cleared by the ask.
extern int32_t g_ws_bd_from_interp;
// Guest address range of the backdrop data of the last recognised backdrop instruction.
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
int32_t psx_ws_backdrop_x(int32_t x);
uint32_t psx_ws_backdrop_value(uint32_t value, int32_t right_edge, int32_t extent);
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t extent, int32_t original, int32_t final_value,
                               int32_t extension, int32_t camera, int32_t count, uint32_t base, uint32_t dl);
int psx_ws_backdrop_ring_json(char* buf, int size);

// ---- Diagnostics ----
typedef struct GpuWsDebug {
    int32_t configured, active, game_mode, present_native_43;
    int32_t x_margin, activation_margin;
    int32_t squash_num, squash_den;
    int32_t mode, nw_extra;
    int32_t view_anchor, view_left, view_right, view_shift, view_padding_left, view_padding_right;
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    int32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense, ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t cone_calls, cone_identity_43, cone_vanilla_keep, cone_visible_keep, cone_guard_keep,
        cone_hysteresis_keep, cone_outside_reject, cone_queue_reject;
    uint32_t cone_queue_highwater[3];
    uint64_t angle_calls, angle_identity_43;
    int32_t angle_max_vanilla, angle_max_widened;
    int32_t veto, eval_frame, eval_rects, last_short, full, short_, x_min, x_max, reveal;
    int32_t canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
} GpuWsDebug;
void gpu_ws_get_debug(GpuWsDebug* out);

}  // extern "C"

// ---- GPU core hooks ----
// Per-frame evidence back to frame - 1000 (GPU reset, register restore).
void gpu_ws_reset_frame_tracking();
// Scene latch and movie cache back to their start (GPU reset).
void gpu_ws_reset_scene();
// The render-pass checkpoint of the scene state: the GTE, 3D-world, large-world and overhang stamps, the background
// phase, the movie cache, the latch, the hold and the shared-UI copy flag.
void gpu_ws_scene_checkpoint_save();
void gpu_ws_scene_checkpoint_restore();
// Display width the game draws for: the display's, 320 when unknown.
int32_t ws_disp_w();
// 2 × extra columns while native-wide is active for this frame, else 0.
int32_t ws_nw_extra();
// The 2D squeeze ws_xnum : ws_xden (1:1 outside projection mode).
void ws_squeeze(int32_t* num, int32_t* den);
// The HUD switches of the configuration: fixed-sprite squash and the guest word holding the sprite anchor X.
int32_t ws_hud_sprt_enabled();
// GTE activity counts as gameplay (game.toml gte_game_mode).
int32_t ws_gte_game_mode_configured();
// A sprite function tagged a HUD sprite this frame (gameplay evidence).
void ws_note_sprite_tag();
uint32_t ws_sprite_anchor_addr();
// The configuration the cull margin is computed from.
struct WsView {
    int32_t mode, cfg_num, cfg_den, xnum, xden, margin_override, local_view_only, local_view_scope;
};
void ws_view_config(WsView* out);
