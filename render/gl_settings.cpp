// OpenGL renderer: the settings that the frontend and the in-game menu change, and the counters they read.
#include <chrono>
#include <cstring>

#include "render/gl_depth.h"
#include "render/gl_internal.h"

using namespace vgl;
using namespace glr;

namespace {

enum : int { kSiteLod = 5445, kSiteAccurate = 5465, kSiteDither = 5488 };

// The performance counter the frontend hands over (its own, the one the pacer and the audio diagnostics read);
// without one a monotonic nanosecond clock.
uint64_t (*s_perf_counter)(void);
uint64_t (*s_perf_frequency)(void);
uint64_t steady_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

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

void gl_renderer_set_perf_clock(uint64_t (*counter)(void), uint64_t (*frequency)(void)) {
    s_perf_counter = counter && frequency ? counter : nullptr;
    s_perf_frequency = counter && frequency ? frequency : nullptr;
}
uint64_t gl_renderer_perf_ticks(void) { return s_perf_counter ? s_perf_counter() : steady_ns(); }
uint64_t gl_renderer_perf_frequency(void) {
    const uint64_t f = s_perf_frequency ? s_perf_frequency() : 1000000000u;
    return f ? f : 1;
}

void gl_renderer_scene_prim_counts(uint64_t* prims, uint64_t* textured) {
    gl_rth_acquire("scene_prim_counts");
    if (prims) *prims = s_scene_prims;
    if (textured) *textured = s_scene_textured;
}

void gl_renderer_perf_prim_split(double* out) {
    gl_rth_acquire("perf_prim_split");
    if (out) *out = s_scene_prims ? double(s_scene_textured) / double(s_scene_prims) : 0.0;
}

int gl_renderer_perf_aggregate(const void*, void* out) {
    // No aggregation in this build: the record reads as zeros.
    if (out) std::memset(out, 0, GL_PERF_AGGREGATE_BYTES);
    return 0;
}

}  // extern "C"
