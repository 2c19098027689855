// Triangle precision and perspective preparation, and the switches for texture correction and projective
// rendering. The sub-pixel shadows these consult (geometry correction, PGXP, frame-generation sources) and the
// OpenGL renderer's side data are not in this build: every lookup misses, so each triangle is drawn affine at
// integer positions and the renderer's precise and perspective triangles are cleared before every draw.
#include "hw/gpu.h"
#include "hw/gpu_internal.h"
#include "hw/gpu_render.h"
#include "runtime/psx_cycles.h"

namespace {

GpuState& g = g_gpu;

enum TexcorrCounter { kCalls = 0, kDisabled = 2, kNoSource = 3, kMiss = 4 };  // 1: perspective applied

struct PrecisionSwitches {
    int32_t s_texture_correction_enabled;
    int32_t s_render_projective;
    int32_t s_render_scope;
};
PrecisionSwitches s;

// PGXP refuses a projective scope while it has no shadow memory, which is always in this build.
bool pgxp_projective_scope_begin() { return false; }

}  // namespace

extern "C" {

void gpu_texture_correction_set(int on) { s.s_texture_correction_enabled = on != 0; }

int gpu_texture_correction_enabled(void) { return s.s_texture_correction_enabled; }

void psx_mod_set_render_projective(int on) { s.s_render_projective = on != 0; }

int gpu_render_projective_begin(void) {
    if (!s.s_render_projective || s.s_render_scope) return 1;
    if (!pgxp_projective_scope_begin()) return 0;
    s.s_render_scope = 1;
    return 1;
}

void gpu_render_projective_end(void) {
    s.s_render_scope = 0;
}

int gpu_render_projective_enabled(void) {
    return s.s_render_projective && s.s_render_scope && g_psx_render_pass_active;
}

int psx_mod_texture_banks_supported(void) { return 0; }  // texture banks need the OpenGL renderer

}  // extern "C"

void prepare_precise_triangle(int, int, int, const int*, const int*) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int, int, int) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    g.s_texcorr[kCalls] += 1;
    if (!s.s_texture_correction_enabled)
        g.s_texcorr[kDisabled] += 1;
    else if (g.gp0_cmd_source_addr == 0xFFFFFFFFu)
        g.s_texcorr[kNoSource] += 1;
    else
        g.s_texcorr[kMiss] += 1;  // the depth shadow holds no vertex
}
