// Native-wide mode: the renderer draws into a surface wider than the game's frame by the extra columns on each side.
// This keeps the backend's wide render target in step with the drawing area, widens the drawing-area bounds so
// primitives in the extra columns are not dropped, and moves 2D primitives: HUD pieces into the new corners,
// full-screen backdrops and fills over the whole width, radial screen masks about the centre. Every adjustment is a
// no-op unless native-wide is active for the frame. Emulation thread only.
#pragma once
#include <cstdint>

extern "C" {
// Push untagged HUD primitives to the nearer corner.
void gpu_ws_set_nw_hud_corners(int32_t on);
// With a sprite anchor configured, still move tagged primitives by the corner rule.
void gpu_ws_set_nw_hud_tag_rects(int32_t on);
// Packets whose physical source address lies in [lo, hi) are HUD (both masked to 29 bits).
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
// Stretch a full-screen backdrop quad over the wide surface.
void gpu_ws_set_nw_backdrop(int32_t on);
// Clear the extra columns of the known framebuffers when the display is switched off.
void gpu_ws_set_clear_reveal(int32_t on);
// Every primitive before the frame's first 3D primitive is backdrop.
void gpu_ws_set_nw_phase_backdrop(int32_t on);
// Textured polygons count as backdrop whose edges are extended, scaled by pct percent (0: as the stretch).
void gpu_ws_set_nw_textured_edges(int32_t on, int32_t pct);
extern int32_t g_ws_tex_edge_pct;
// The flat backdrop composite (read by the OpenGL renderer).
void gpu_ws_set_nw_flat_backdrop(int32_t on);
int32_t gpu_ws_nw_flat_backdrop_enabled(void);
// Native-wide projection correction: projected triangles are redrawn from their precise vertices. Setting it
// restarts the corrected-vertex count and re-decides whether the precise-vertex shadows run.
void psx_mod_set_native_wide_projection_correction(int32_t on);
int32_t gpu_ws_native_wide_projection_correction(uint64_t* vertices);  // the switch; *vertices corrected so far
void gpu_ws_note_native_wide_projection_vertex(void);
}

// A textured polygon redrawn from the geometry engine's projections (homogeneous x·w, y·w, w, u, v, r, g, b per
// vertex; a quad is two triangles, the second from vertices 2, 1, 3), with what the OpenGL renderer needs to draw it.
struct WsProjectedPolygon {
    double vertices[2][24];
    int triangles;
    int page, clut_x, clut_y, raw, semi, perspective;
};
// Builds the executing textured polygon from its vertices' projections. render_pass: the projective mode of a render
// pass (every polygon with all its projections is drawn); otherwise the native-wide correction (drawn only when a
// vertex lies nearer than its limit or the GPU's coordinates clamped it). 0: not to be redrawn.
int ws_projective_polygon(bool render_pass, WsProjectedPolygon* out);
// Redraws the executing textured polygon through the OpenGL renderer when a projective mode applies: 1 when drawn.
int32_t native_wide_projective_draw();

int32_t ws_clear_reveal_on();
// The executing command's source lies in the configured left-HUD packet range.
bool ws_nw_in_left_hud_packets();
int32_t ws_nw_phase_backdrop_on();
int32_t ws_nw_textured_edges_on();
// The wide surface width last given to the backend (0 before any): what a wide present reads per row.
int32_t gpu_ws_nw_surface_width();

// Re-synchronise the backend's wide surface and target with the mode, the display and the drawing area.
void ws_nw_sync_target();

// The drawing area's horizontal bounds [left, right], widened by the extra columns when the drawing area is the
// displayed frame in native-wide mode.
void ws_nw_draw_area_x_bounds(int32_t* left, int32_t* right);

// Horizontal shift of a 2D primitive with left X x and width w (HUD pieces move into the corners).
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
// Adds the HUD shift to every X of a line or rectangle (n = 2), triangle (3) or quad (4).
void ws_nw_hud_shift_vertices(int32_t* x, int n);
// Stretches a full-screen rectangle-like backdrop quad about the frame's centre to the wide surface.
void ws_nw_backdrop_stretch_quad(int32_t x[4], const int32_t y[4]);
// A rectangle that covers the whole viewport grows by the extra columns on both sides.
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
// A quad tagged as a radial screen mask is scaled by its factor about the screen centre: 1 when it is one.
int32_t ws_nw_radial_mask_transform(int32_t x[4], int32_t y[4]);
// Extension of a screen-mask flat quad (5 command words) into the extra columns: up to two rectangles (x, y, w, h),
// before the drawing offset. Returns their count; *masked is set when the quad carries a screen-mask tag.
int ws_nw_screen_mask_extension(const int32_t x[4], const int32_t y[4], int32_t rects[2][4], bool* masked);

// Variable textured rectangles tagged by mods. Reveal clear: blacks out the wide margins over the rectangle's rows (y
// before the drawing offset). Repeat: copies of the rectangle (x, y its drawn position) at the tag's period fill the
// margins. Feedback: the margin columns of a one-display-wide copy of another framebuffer come from that
// framebuffer's wide surface.
void ws_nw_reveal_clear(int32_t y, int32_t h);
void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                                    int32_t clut_y, int32_t page);
void ws_nw_feedback_copy(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint32_t command);
