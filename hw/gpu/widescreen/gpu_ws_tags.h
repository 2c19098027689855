// Primitive tags of the widescreen engine: marks that mods, title plugins and generated game code put on a GPU
// packet (keyed by its guest address in the DMA linked list) before it executes, so the GPU can treat it as HUD. A
// tag lives at most two frames; screen-packet tags also carry a hash of the command words, so a packet rewritten
// after tagging is not mistaken for the tagged one. Emulation thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

// Hash of command words (FNV-1a over their bytes, then the word count).
uint64_t ws_command_hash(const uint32_t* words, uint32_t count);
// The anchor X of a current screen or sprite tag for the executing command. 0 when the squeeze is inactive, the
// frame is 4:3 or the command's source is unknown.
int32_t ws_tagged_anchor(int32_t* x);
// The explicit HUD anchor of the executing command (its HUD anchor tag, current and with matching words): side −1
// left edge, 0 centre, 1 right edge, and whether the element was projected by the geometry engine.
int32_t ws_explicit_hud_anchor_ex(int32_t* side, int32_t* projected);
// Projection widescreen: the anchor X of the executing command's explicit HUD anchor tag.
int32_t ws_projection_hud_anchor_ex(int32_t* anchor_x, int32_t* projected);
// The executing command's current tiled-strip tag while the projection squeeze is active: its anchor X, tile step and
// tile width (0: the rectangle's own width).
bool ws_tiled_strip_tag(int32_t* anchor, int32_t* step, int32_t* width);
// Quads with a current screen-packet tag: every X squeezed about the tag's anchor, or a stretched range mapped onto
// its two squeezed ends. True when the quad changed.
bool ws_screen_transform_quad(int32_t x[4]);
// Forget every tag (GPU reset, state restore).
void gpu_ws_tags_reset();
// The render-pass checkpoint: copies every table, the primitive roles and the tag counters aside, and puts them back.
void gpu_ws_tags_checkpoint_save();
void gpu_ws_tags_checkpoint_restore();

// The command-checked packet tables beside the HUD anchors (native-wide mode wider than 4:3).
enum class WsTagKind { background, reveal_clear, screen_mask, radial_screen_mask, repeat_rect, feedback_rect };
// 1 when the executing command carries a current tag of that kind whose words still match; value: the radial
// factor, the repeat count or 1 for feedback rectangles.
int32_t ws_executing_packet_tag(WsTagKind kind, float* value);
// The role mods gave the executing command's packet in this or the last two frames.
int32_t ws_executing_role(int32_t* hud_side, int32_t* world);

extern "C" {
// Counters of the HUD anchor tags and of the background tags.
struct GpuWsTagStats {
    uint64_t tag_calls, rejected, hits, stale, mismatches;
    uint32_t last_tag_frame, last_hit_frame;
};
void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background);
void gpu_ws_get_role_stats(GpuWsTagStats* a, GpuWsTagStats* b);  // always zero

// HUD anchor tags (projection squeeze active or native-wide wider than 4:3): the drawing command of the packet at
// addr is anchored at the left edge (side < 0), the centre (0) or the right edge (> 0); _projected for elements the
// geometry engine projected (and so already squeezed about the centre).
void gpu_ws_tag_hud_prim(uint32_t addr, int32_t side);
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int32_t side);
// Screen tags (any mode but off): the packet at addr is HUD anchored at X = anchor.
void gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor);
void gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t step, int32_t width);
void gpu_ws_tag_stretched_prim(uint32_t addr, int32_t x0, int32_t x1, int32_t left_anchor, int32_t right_anchor);
// Called at a configured sprite function's entry: a0 holds the packet address, the anchor X is read from the
// configured guest word.
void psx_ws_sprite_tag(CPUState* cpu);
// 1 when the executing primitive carries a current screen or sprite tag.
int32_t psx_ws_prim_is_tagged(void);
// Primitive roles, masks and feedback rectangles for native-wide mode, and the manual view anchor (how the revealed
// columns split left and right).
void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t role);
void gpu_ws_tag_world_primitive(uint32_t addr, int32_t role);
void gpu_ws_tag_screen_mask_quad(uint32_t addr);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float factor);  // factor 1..64
void gpu_ws_tag_feedback_rect(uint32_t addr);
// Native-wide backgrounds, black reveal-clear rectangles and repeated rectangles (count 1..4096).
void gpu_ws_tag_background_prim(uint32_t addr);
void gpu_ws_tag_black_reveal_rect(uint32_t addr);
void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t count);
// 1 when the executing primitive belongs to the backdrop (background tag, the frame's phase before its first 3D
// primitive, else its screen or sprite tag), 2 for a textured polygon whose edges are extended; 0 for a packet mods
// marked as world.
int32_t psx_ws_prim_in_backdrop(void);
// Backdrop stretch knobs the drawing paths read: stretch on, its percent (0 or less: automatic), phase
// classification and its threshold in pixels.
extern int32_t g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
// The debug server's backdrop selection: while g_dbg_mode is non-zero the backdrop test answers the selection
// alone (1 source address in [g_dbg_lo, g_dbg_hi], 2 textured with CLUT g_dbg_clut, 3 textured with that texture
// page, 4 tagged, 5 untagged textured, 6 textured, 7 everything, 8 untextured). g_dbg_match_n and
// g_dbg_match_tagged hold the last published frame's matches.
extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern int32_t g_dbg_match_n, g_dbg_match_tagged;
// Lowest and highest packet source the backdrop test saw this frame.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// Backdrop stretch counters of the last presented frame, filled by the renderer that presents.
extern int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
// Publishes this frame's selection matches and starts counting the next frame; called at each present.
void psx_ws_dbg_gate_frame_snapshot(void);
int32_t gpu_ws_background_requires_full_composite(void);
// A title plugin's note of a command about to run: a shaded polygon ends the frame's backdrop phase.
void ws_bg_phase_note(uint32_t command);
int32_t gpu_ws_background_stretch_active(void);
void gpu_ws_set_manual_view_anchor(int32_t enable, int32_t anchor);
}
