// OpenGL renderer: the settings that the frontend and the in-game menu change, and the counters they read.
#include <cstring>

#include "render/gl_depth.h"
#include "render/gl_internal.h"

using namespace vgl;
using namespace glr;

namespace {

enum : int { kSiteLod = 5445, kSiteAccurate = 5465, kSiteDither = 5488 };

void reload_colour_uniforms() {
    if (s_geo_prog) {
        glUseProgram(s_geo_prog);
        glUniform1i(s_geo_u.dither, s_dither_mode);
        glUniform1i(s_geo_u.accurate, s_accurate_blend);
    }
    if (s_tex_prog) {
        glUseProgram(s_tex_prog);
        glUniform1i(s_tex_u.dither, s_dither_mode);
        glUniform1i(s_tex_u.accurate, s_accurate_blend);
    }
    glUseProgram(0);
}

}  // namespace

extern "C" {

void gl_renderer_set_dithering(int mode) {
    gl_rth_acquire("set_dithering");
    const int m = mode == 1 || mode == 2 ? mode : 0;
    if (m == s_dither_mode) return;
    if (s_ctx) flush_batches(kSiteDither, kSiteDither);
    s_dither_mode = m;
    if (s_ctx) reload_colour_uniforms();
}

unsigned gl_renderer_dithering(void) { return unsigned(s_dither_mode); }

void gl_renderer_set_accurate_blending(int on) {
    gl_rth_acquire("set_accurate_blending");
    if (s_ctx) flush_batches(kSiteAccurate, kSiteAccurate);
    s_accurate_blend = on != 0;
    if (s_ctx) reload_colour_uniforms();
}

unsigned gl_renderer_accurate_blending(void) { return unsigned(s_accurate_blend); }

int gl_renderer_set_texture_window_batching(int on) {
    gl_rth_acquire("set_texture_window_batching");
    s_twin_batching = on != 0;
    return s_twin_batching;
}

unsigned gl_renderer_get_texture_window_batching(void) { return unsigned(s_twin_batching); }

void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_rth_acquire("set_texture_lod");
    if (s_ctx) flush_batches(kSiteLod, kSiteLod);
    s_tex_lod = on != 0;
    s_tex_aniso = anisotropy < 1 ? 1 : anisotropy > 16 ? 16 : anisotropy;
}

unsigned gl_renderer_texture_lod(void) { return unsigned(s_tex_lod); }
unsigned gl_renderer_anisotropy(void) { return unsigned(s_tex_aniso); }

int gl_renderer_set_pgxp_depth(int on) {
    gl_rth_acquire("set_pgxp_depth");
    s_pgxp_depth = on != 0;
    depth_request_clear(0);
    s_pz_valid = 0;
    pgxp_render_wanted_update();
    return s_pgxp_render_wanted;
}

unsigned gl_renderer_get_pgxp_depth(void) { return unsigned(s_pgxp_depth); }

int gl_renderer_set_pgxp_color_perspective(int on) {
    gl_rth_acquire("set_pgxp_color_perspective");
    s_pgxp_cpersp = on != 0;
    pgxp_render_wanted_update();
    return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
    gl_rth_acquire("set_pgxp_seam");
    s_pgxp_seam = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    pgxp_render_wanted_update();
    return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_rth_acquire("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = threshold;
}

int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_rth_acquire("pgxp_depth_clear_reasons");
    if (out) std::memcpy(out, s_depth_clear_reason, sizeof s_depth_clear_reason);
}

void gl_renderer_pgxp_render_stats(uint64_t* tris_out, uint64_t* clears_out, uint64_t* seam_out) {
    gl_rth_acquire("pgxp_render_stats");
    if (tris_out) *tris_out = s_depth_tris;
    if (clears_out) *clears_out = s_depth_clears;
    if (seam_out) *seam_out = s_seam_tris;
}

}  // extern "C"
