// Depth testing of precise (PGXP) 3D geometry on the OpenGL surfaces, and closing the seams that sub-pixel vertex
// positions open between neighbouring triangles at internal scales above 1. The geometry here is pure arithmetic;
// the GL side is in gl_depth.cpp and the triangle paths of gl_draw.cpp.
#pragma once
#include <cstdint>
#include <cstdio>

namespace glr {

// Settings (gl_renderer_set_pgxp_*).
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
extern float s_pgxp_depth_threshold;

// Depth-clear bookkeeping: a pending clear carries the reason it was asked for (0 depth switched, 1 drawing area,
// 2 fill, 3 depth jump, 4 present).
extern int s_depth_need_clear, s_depth_need_reason, s_depth_used;
extern float s_depth_prev_avg;
extern uint64_t s_depth_clears, s_depth_clear_reason[5], s_depth_tris, s_seam_tris;
void depth_request_clear(int reason);
void depth_note_present();  // a frame was shown: the next depth-tested triangle starts on a cleared buffer
void pgxp_render_wanted_update();
void depth_reset_gl();  // a new context starts with a cleared depth buffer and nothing drawn depth-tested

// The nearest depth a triangle may have and still be depth-tested (PSX_PGXP_DEPTH_NEAR, default 1024), and the
// colour pass's relative near bias (PSX_PGXP_DEPTH_TOL, default 0.02, kept in [0, 0.5]); each read once.
float pgxp_depth_near();
float pgxp_depth_tol();
// 1 when the triangle (semi -1 opaque, else its mode) is drawn depth-tested, else 0.
int pgxp_tri_depth_mode(int semi);

// Depth carried in the colour alpha of a vertex. Textured: -(z + 65536 cp) up to 65535, above that the float bits
// of z + 2 with bit 1 = cp (decoded by the textured program). Flat: base + 2 (z + 65536 cp) with z rounded to a
// whole number (the mask bit sits in the fraction), above 65535 the negated float bits of z + 2 with mask, cp and
// dither in the low three bits.
float tex_depth_code(float z, int cp);
float flat_depth_code(float z, int cp, int mask, int dither);

// Seam width in native pixels for the current mode and output scale (0: no expansion).
float pgxp_seam_width();
// Pushes each edge of the triangle outward by w native pixels. Returns 1 when it moved the vertices (weights then
// hold, for each new vertex i, its barycentric coordinates weights[3i + j] in the given triangle), 0 when not.
int seam_expand(float xs[3], float ys[3], float weights[9], float w);
// The depths at the moved vertices, interpolated perspective-correctly (in 1/z), clamped to [1, 65535] (or to
// 2^31 when a given depth exceeds 65535).
void seam_sz(const float weights[9], float zs[3]);

// GL state around a batch of the given depth mode (0 none, 1 depth-tested, 2 depth only). zbias: the program's
// u_zbias location; restore draws the depth pass of mode 1 (count vertices as triangles) with colour writes off.
void depth_apply(int mode, int zbias);
void depth_restore(int mode, int zbias, int semipass, int count);

// The per-triangle log file while PSX_PGXP_TRI_LOG names a path and path + ".on" exists, else null.
std::FILE* pgxp_tri_log();

}  // namespace glr
