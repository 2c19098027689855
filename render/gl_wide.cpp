// OpenGL renderer: native-wide surfaces. In native widescreen the widescreen engine keeps, for each of the game's
// display buffers, a wider twin whose side margins hold what the game draws beyond the 4:3 frame. Batches are drawn
// onto the VRAM surface and then again into the current twin, shifted so that the buffer's own columns land between
// the margins. Batches that stay inside the 4:3 centre are not drawn twice: the centre is copied from the VRAM
// surface when a twin is read. The colour alpha and stencil bit 0 carry the mask bit, as on the VRAM surface.
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "render/gl_internal.h"
#include "render/render_thread.h"

using namespace vgl;

namespace glr {

int g_wide_w, g_wide_off, g_wide_cur_base;
GLuint g_wide_cur;
int s_wide_suppress;

namespace {

constexpr int kSlots = 4;

// Flush sites of this file.
enum : int {
    kSiteConfigureFlat = 9101,
    kSiteConfigureTex = 9102,
    kSiteTargetFlat = 9111,
    kSiteTargetTex = 9112,
    kSiteViewFlat = 9121,
    kSiteViewTex = 9122,
    kSiteClearTex = 9132,
    kSiteMarginFlat = 9141,
    kSiteMarginTex = 9142,
    kSiteFeedbackFlat = 9151,
    kSiteFeedbackTex = 9152,
    kSiteReadFlat = 9161,
    kSiteReadTex = 9162,
};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open, wide-local native pixels; empty when x0 >= x1 or y0 >= y1
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

struct Slot {
    GLuint tex, rb, fbo;  // fbo 0: the slot is free
    int base = -1;        // VRAM x of the display buffer this surface shadows
    int scale;            // output scale at allocation
    Box stale;            // where stencil bit 0 may not match the colour's alpha
    int band_y0, band_y1;  // the VRAM rows presented while dynamic resolution is armed (y0 >= y1: none yet)
};

struct WideState {
    Slot slots[kSlots];
    int view_enabled, view_shift, view_pad_left, view_pad_right;
    int fast = 1;  // the 4:3 centre comes from the VRAM surface instead of being drawn twice
    // Widescreen ablation, a diagnosis aid: 0 normal; 1 nothing is drawn into the surfaces (draws, bands, clears,
    // feedback); 2 the wide pass is set up but its draw call skipped; 3 the wide pass draws without binding the wide
    // surface, so it lands on the surface already bound.
    int ablate;
    bool too_large_said;
    GLuint feedback_prog, stencil_prog;
    GLint fb_u_src, fb_u_rect, fb_u_half, fb_u_off, fb_u_scale, fb_u_src_k, fb_u_mod, fb_u_raw, fb_u_accurate;
    GLint st_u_src, st_u_origin;
    GLuint stencil_copy;  // the colour of a stale box, read by the stencil rebuild
    int stencil_copy_w, stencil_copy_h;
};
WideState s_w;

// Feedback copy: a rectangle of another wide surface, cut back to 5 bits per channel (so repeated copies do not
// drift), modulated like a textured sprite, written with the mask bit set. Texels holding VRAM word 0 are skipped.
const char* const kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;   // x0, y0, x1, y1 in wide-local native pixels
uniform float u_half;  // half the surface width in native pixels
void main() {
    vec2 p = vec2((gl_VertexID & 1) != 0 ? u_rect.z : u_rect.x, (gl_VertexID & 2) != 0 ? u_rect.w : u_rect.y);
    gl_Position = vec4(p.x / u_half - 1.0, p.y / 256.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_off;     // source minus destination position, native pixels
uniform float u_scale;  // destination texels per native pixel
uniform float u_src_k;  // source texels per native pixel
uniform vec3 u_mod;
uniform int u_raw, u_accurate;
out vec4 frag;
void main() {
    vec2 n = gl_FragCoord.xy / u_scale + u_off;
    vec4 c = texelFetch(u_src, ivec2(floor(n * u_src_k)), 0);
    if (c.a < 0.5 && max(c.r, max(c.g, c.b)) < 0.5 / 255.0) discard;
    vec3 k = floor(floor(c.rgb * 255.0 + 0.5) / 8.0);
    vec3 rgb = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    if (u_raw == 0) rgb = clamp(rgb * u_mod / 255.0 * 2.0, 0.0, 1.0);
    frag = vec4(rgb, 1.0);
}
)";
// Stencil bit 0 from the alpha of a copy of the surface's colour (the copy starts at u_origin).
const char* const kWideStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_origin;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_origin, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";

int scale() { return s_out_scale; }

int slot_of_fbo(GLuint fbo) {
    for (int i = 0; i < kSlots; i++)
        if (fbo && s_w.slots[i].fbo == fbo) return i;
    return -1;
}

void free_slot(Slot& sl) {
    if (s_ctx) {
        if (sl.fbo) glDeleteFramebuffers(1, &sl.fbo);
        if (sl.tex) glDeleteTextures(1, &sl.tex);
        if (sl.rb) glDeleteRenderbuffers(1, &sl.rb);
    }
    sl = Slot{};
}

void wide_free_all() {
    for (Slot& sl : s_w.slots) free_slot(sl);
    g_wide_cur = 0;
}

bool alloc_surface(Slot& sl, int S) {
    sl.tex = make_texture(GL_RGBA8, g_wide_w * S, kVramH * S, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &sl.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, sl.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, g_wide_w * S, kVramH * S);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!sl.tex || !make_fbo(&sl.fbo, sl.tex, sl.rb)) {
        free_slot(sl);
        return false;
    }
    clear_fbo(sl.fbo, true);
    sl.scale = S;
    sl.stale = Box{};
    sl.band_y0 = sl.band_y1 = 0;
    return true;
}

// The surface of a display buffer, made on first use; 0 when native-wide is off, four buffers already have one, or
// the surface would not fit the GPU.
GLuint wide_fbo_for(int base) {
    if (g_wide_w <= 0 || !s_raster_ok) return 0;
    for (const Slot& sl : s_w.slots)
        if (sl.fbo && sl.base == base) return sl.fbo;
    const int S = scale();
    if (s_gl_max_dim > 0 && (s_gl_max_dim < g_wide_w * S || s_gl_max_dim < kVramH * S)) {
        if (!s_w.too_large_said) {
            std::printf("vexlan: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        g_wide_w * S, kVramH * S, S, s_gl_max_dim);
            std::fflush(stdout);
            s_w.too_large_said = true;
        }
        return 0;
    }
    for (Slot& sl : s_w.slots) {
        if (sl.fbo) continue;
        if (!alloc_surface(sl, S)) return 0;
        sl.base = base;
        return sl.fbo;
    }
    return 0;
}

int centre_width() { return g_wide_w - 2 * g_wide_off; }

// The centre copy stands for drawing there only while nothing moves the buffer's columns inside the surface.
bool fast_mirror_applies() {
    return s_w.fast && rth_ws_viewport_width() <= 0 && !rth_ws_full_composite() && !s_w.view_enabled;
}

bool mirror_x_center_only(int xmin, int xmax) {
    const int d = centre_width();
    return fast_mirror_applies() && d > 0 && xmin >= g_wide_cur_base && xmax < g_wide_cur_base + d;
}

void wst_add(int slot, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, g_wide_w), y1 = std::min(y1, kVramH);
    if (slot < 0 || x0 >= x1 || y0 >= y1) return;
    Box& b = s_w.slots[slot].stale;
    if (b.empty()) {
        b = Box{x0, y0, x1, y1};
    } else {
        b.x0 = std::min(b.x0, x0), b.y0 = std::min(b.y0, y0);
        b.x1 = std::max(b.x1, x1), b.y1 = std::max(b.y1, y1);
    }
}

// Rebuilds stencil bit 0 of a box of a slot from the colour's alpha.
void rebuild_box(Slot& sl, const Box& box) {
    if (box.empty() || !sl.fbo) return;
    if (!s_w.stencil_prog) {
        s_w.stencil_prog = build_program_ex(kFullscreenVs, kWideStencilFs, 0);
        if (!s_w.stencil_prog) return;
        s_w.st_u_src = glGetUniformLocation(s_w.stencil_prog, "u_src");
        s_w.st_u_origin = glGetUniformLocation(s_w.stencil_prog, "u_origin");
    }
    const int S = sl.scale;
    const int x = box.x0 * S, y = box.y0 * S, w = (box.x1 - box.x0) * S, h = (box.y1 - box.y0) * S;
    if (!s_w.stencil_copy) glGenTextures(1, &s_w.stencil_copy);
    glBindTexture(GL_TEXTURE_2D, s_w.stencil_copy);
    if (w > s_w.stencil_copy_w || h > s_w.stencil_copy_h) {
        s_w.stencil_copy_w = std::max(w, s_w.stencil_copy_w);
        s_w.stencil_copy_h = std::max(h, s_w.stencil_copy_h);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_w.stencil_copy_w, s_w.stencil_copy_h, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, sl.fbo);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, g_wide_w * S, kVramH * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glUseProgram(s_w.stencil_prog);
    glUniform1i(s_w.st_u_src, 1);
    glUniform2i(s_w.st_u_origin, x, y);
    stencil_bit0_pass(s_w.stencil_copy);
}

// Brings a slot's stencil up to date over its stale box. With defer_centre, the part inside the 4:3 centre waits:
// the centre copy makes it stale again before every read, and drawing there is skipped anyway.
void wst_rebuild(int slot, bool defer_centre) {
    Slot& sl = s_w.slots[slot];
    const Box b = sl.stale;
    if (b.empty()) return;
    if (!defer_centre || g_wide_off <= 0 || g_wide_off >= g_wide_w - g_wide_off) {
        rebuild_box(sl, b);
        sl.stale = Box{};
        return;
    }
    rebuild_box(sl, Box{b.x0, b.y0, std::min(b.x1, g_wide_off), b.y1});
    rebuild_box(sl, Box{std::max(b.x0, g_wide_w - g_wide_off), b.y0, b.x1, b.y1});
    const Box centre{std::max(b.x0, g_wide_off), b.y0, std::min(b.x1, g_wide_w - g_wide_off), b.y1};
    sl.stale = centre.empty() ? Box{} : centre;
}

// Scissor for drawing into the current surface: columns [x, x + width), rows of the drawing area.
void band_scissor(int x, int width) {
    const int S = scale();
    const int y1 = std::max(s_area_y1, 0);
    int height = std::min(s_area_y2 + 1, kVramH) - y1;
    height = std::max(height, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * S, y1 * S, std::max(width, 0) * S, height * S);
}

// The program's horizontal placement; the pixel shift follows the target's scale (a wide surface is at the output
// scale, which in hi-res window mode is not the full-VRAM surface's).
void set_program_offset(bool textured, float xoff, float xhalf, float shift) {
    glUseProgram(textured ? s_tex_prog : s_geo_prog);
    glUniform1f(textured ? s_tex_u.xoff : s_geo_u.xoff, xoff);
    glUniform1f(textured ? s_tex_u.xhalf : s_geo_u.xhalf, xhalf);
    glUniform1f(textured ? s_tex_u.shift : s_geo_u.shift, shift);
}

// Colour and stencil of a 15-bit word over columns [c0, c1) of rows [y, y + h) of a surface (native pixels).
void clear_rows(GLuint fbo, int y, int h, int c0, int c1, uint16_t colour) {
    const int S = scale();
    const int y0 = std::max(0, y * S), y1 = std::min(kVramH * S, (y + h) * S);
    if (y0 >= y1 || c0 >= c1) return;
    auto channel = [](int c) { return s_accurate_blend ? float(c * 8) / 255.0f : float(c) / 31.0f; };
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, g_wide_w * S, kVramH * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(c0 * S, y0, (c1 - c0) * S, y1 - y0);
    glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31),
                 (colour & 0x8000) ? 1.0f : 0.0f);
    glStencilMask(0xFF);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Reads rows [y0, y0 + rows) of a slot as BGRA words (top row first) into a temporary buffer.
bool read_rows(int slot, int y0, int rows, std::vector<uint32_t>& out) {
    const Slot& sl = s_w.slots[slot];
    const int W = g_wide_w * sl.scale;
    out.assign(size_t(W) * size_t(rows), 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, sl.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, y0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

// What a reader needs first: pending drawing, CPU uploads and the centre band.
void prepare_read(int slot, bool flat_too) {
    if (flat_too) flush_flat_batch(kSiteReadFlat);
    flush_tex_batch(kSiteReadTex);
    if (s_up_nrects) flush_cpu_upload();
    wide_blit_center(slot);
    glFinish();
}

}  // namespace

int wide_slot_of(int base) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < kSlots; i++)
        if (s_w.slots[i].fbo && s_w.slots[i].base == base) return i;
    return -1;
}

int wide_slot_base(int slot) {
    return slot >= 0 && slot < kSlots && s_w.slots[slot].fbo ? s_w.slots[slot].base : -1;
}

void wide_band_note(int slot, int y, int h) {
    if (slot < 0 || slot >= kSlots) return;
    Slot& sl = s_w.slots[slot];
    const int y0 = std::max(0, y), y1 = std::min(kVramH, y + h);
    if (sl.band_y1 <= sl.band_y0) {
        sl.band_y0 = y0, sl.band_y1 = y1;
    } else {
        sl.band_y0 = std::min(sl.band_y0, y0), sl.band_y1 = std::max(sl.band_y1, y1);
    }
}

void wide_band(int slot, int* y0, int* y1) {
    *y0 = 0, *y1 = kVramH;
    if (slot < 0 || slot >= kSlots) return;
    const Slot& sl = s_w.slots[slot];
    if (sl.band_y0 < sl.band_y1) *y0 = sl.band_y0, *y1 = sl.band_y1;
}

void wide_mark_rows_stale(int slot, int y, int h) { wst_add(slot, 0, y, g_wide_w, y + h); }

GLuint wide_texture(int slot) { return slot >= 0 && slot < kSlots ? s_w.slots[slot].tex : 0; }
GLuint wide_surface_for(int base) { return wide_fbo_for(base); }
int wide_scale(int slot) { return slot >= 0 && slot < kSlots ? s_w.slots[slot].scale : 0; }

void wide_view_get(int v[4]) {
    v[0] = s_w.view_enabled, v[1] = s_w.view_shift, v[2] = s_w.view_pad_left, v[3] = s_w.view_pad_right;
}

// Frame generation draws an in-between picture of a buffer on a twin surface of the same size and scale: the slot
// takes the twin's names (what drawing and presenting find for the buffer is then the twin) and gives its own; the
// second call swaps them back and gives the slot its stencil bookkeeping of before.
void wide_slot_redirect(int slot, GLuint* fbo, GLuint* tex, GLuint* rb, bool begin) {
    static Box saved;
    if (slot < 0 || slot >= kSlots || !s_w.slots[slot].fbo) return;
    Slot& sl = s_w.slots[slot];
    if (begin) saved = sl.stale;
    std::swap(sl.fbo, *fbo);
    std::swap(sl.tex, *tex);
    std::swap(sl.rb, *rb);
    if (!begin) sl.stale = saved;
}

void wide_blit_center(int slot) {
    if (slot < 0 || !fast_mirror_applies() || g_wide_w < 1) return;
    Slot& sl = s_w.slots[slot];
    const int d = std::min(centre_width(), kVramW - sl.base);
    if (d <= 0 || !sl.fbo || sl.base < 0) return;
    wst_add(slot, g_wide_off, 0, g_wide_w - g_wide_off, kVramH);
    const int T = sl.scale;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, sl.fbo);
    // Columns [a, b) of the band from a source surface (x: the source column of VRAM column a).
    auto band = [&](GLuint fbo, int S, int x, int a, int b) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glBlitFramebuffer(x * S, 0, (x + b - a) * S, kVramH * S, (g_wide_off + a - sl.base) * T, 0,
                          (g_wide_off + b - sl.base) * T, kVramH * T, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    HiwSource src;
    if (hiw_source(sl.base, d, &src)) {
        band(src.fbo, src.scale, src.x, sl.base, sl.base + d);
    } else {
        // No tile holds the whole band: the 1x surface, then what the tiles hold of it at the output scale.
        band(s_hr_fbo, s_hr_scale, sl.base, sl.base, sl.base + d);
        for (int i = 0; i < s_hiw_n; i++) {
            const HiwTile& t = s_hiw_t[i];
            const int a = std::max(t.x0, sl.base), b = std::min(t.x1, sl.base + d);
            if (a < b) band(t.fbo, s_out_scale, a - t.x0, a, b);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void wide_target_begin(bool textured, float xoff) {
    const int S = scale();
    if (s_w.ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, g_wide_w * S, kVramH * S);
    band_scissor(s_w.view_pad_left, g_wide_w - s_w.view_pad_left - s_w.view_pad_right);
    set_program_offset(textured, xoff, float(g_wide_w) * 0.5f, s_shift_hi);
}

int wide_view_shift() { return s_w.view_shift; }

int wide_ablate_mode() { return s_w.ablate; }

void wide_target_end(bool textured) {
    glUniform1f(textured ? s_tex_u.xscale : s_geo_u.xscale, 1.0f);
    glUniform1f(textured ? s_tex_u.xcenter : s_geo_u.xcenter, 0.0f);
    set_program_offset(textured, 0.0f, 512.0f, s_shift_hr);
}

int backdrop_gate(int wide_w, int wide_off, int base, const int xs[3], bool textured) {
    if (wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (!textured && gpu_ws_nw_flat_backdrop_enabled()) return 1;
    if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
    const int d = wide_w - 2 * wide_off;
    if (d <= 0 || psx_ws_prim_is_tagged()) return 0;
    const int lo = std::min({xs[0], xs[1], xs[2]}), hi = std::max({xs[0], xs[1], xs[2]});
    return lo >= base - g_ws_bd_phase_thresh && hi <= base + d + g_ws_bd_phase_thresh ? 1 : 0;
}

int bd_prim_gate(const int xs[3], bool textured) {
    // The widescreen engine's answers belong to the emulation thread: the render thread takes its record's flags.
    const int gate = g_wide_w <= 0 || !g_ws_bd_stretch_on ? 0
                     : rt_on_render_thread()              ? rth_prim_backdrop()
                                                          : backdrop_gate(g_wide_w, g_wide_off, g_wide_cur_base, xs, textured);
    if (gate) g_bdg_prims++;
    return gate;
}

void wide_bd_scale(int gate, float* scale, float* centre) {
    *scale = 1.0f, *centre = 0.0f;
    const int d = g_wide_w - 2 * g_wide_off;
    if (!gate || !g_ws_bd_stretch_on || g_wide_w <= 0 || d <= 0) return;
    float k = g_ws_bd_stretch_pct <= 0 ? float(g_wide_w) / float(d) : float(g_ws_bd_stretch_pct) / 100.0f;
    if (gate == 2) k = -k;  // textured edges: the centre band stays, what lies beyond it stretches
    *scale = k;
    *centre = float(g_wide_cur_base) + float(d) * 0.5f;
    if (k != 1.0f) g_bdg_applied++;
}

bool wide_route(bool textured, const float* verts, int n, int stride) {
    if (!g_wide_cur || n <= 0 || s_w.ablate == 1 || (!textured && s_wide_suppress)) return false;
    float xmin = verts[0], xmax = verts[0], ymin = verts[1], ymax = verts[1];
    for (int i = 1; i < n; i++) {
        const float* v = verts + size_t(i) * size_t(stride);
        xmin = std::min(xmin, v[0]), xmax = std::max(xmax, v[0]);
        ymin = std::min(ymin, v[1]), ymax = std::max(ymax, v[1]);
    }
    // Only a batch that nothing stretches may leave its centre to the mirror.
    const int gate = textured ? s_tb_gate : s_fb_gate;
    const bool fast_path = textured ? gate == 0 : !g_ws_bd_stretch_on;
    if (fast_path && mirror_x_center_only(int(std::floor(xmin)), int(std::ceil(xmax)))) return false;
    float scale, centre;
    wide_bd_scale(gate, &scale, &centre);
    auto stretched = [&](float x) {
        if (scale >= 0.0f) return (x - centre) * scale + centre;
        const float k = -scale, h = float(g_wide_w) * 0.5f / k, l = centre - h, r = centre + h;
        return x < l ? (x - l) * k + l : x > r ? (x - r) * k + r : x;
    };
    xmin = stretched(xmin), xmax = stretched(xmax);
    const int xoff = s_w.view_shift + g_wide_off - g_wide_cur_base;
    // Texels with bit 15 write alpha without the stencil; the mask test then needs the stencil rebuilt there.
    if (!s_mask_check)
        wst_add(slot_of_fbo(g_wide_cur), xoff + int(std::floor(xmin)) - 2, int(std::floor(ymin)) - 2,
                xoff + int(std::ceil(xmax)) + 3, int(std::ceil(ymax)) + 3);
    wide_target_begin(textured, float(xoff));
    glUniform1f(textured ? s_tex_u.xscale : s_geo_u.xscale, scale);
    glUniform1f(textured ? s_tex_u.xcenter : s_geo_u.xcenter, centre);
    return true;
}

// PSX_GL_WIDE_STENCIL_FULL=1 (read once), a diagnosis aid: no rebuild before each draw; the mask-stencil rebuild
// rebuilds every native-wide surface whole instead.
bool wide_stencil_full() {
    static int full = -1;
    if (full < 0) {
        const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        full = v && *v == '1';
    }
    return full;
}

void wide_stencil_ready() {
    if (!g_wide_cur || !s_mask_check || wide_stencil_full()) return;
    const int slot = slot_of_fbo(g_wide_cur);
    if (slot >= 0) wst_rebuild(slot, fast_mirror_applies());
}

void wide_rebuild_stencils_whole() {
    if (!wide_stencil_full()) return;
    for (int slot = 0; slot < kSlots; slot++) {
        if (!s_w.slots[slot].fbo) continue;
        wst_add(slot, 0, 0, g_wide_w, kVramH);
        wst_rebuild(slot, false);
    }
}

bool wide_full_width(int x, int w) {
    const int d = centre_width();
    return g_wide_cur && d > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= d;
}

void wide_after_rescale() {
    const bool had = g_wide_cur != 0;
    wide_free_all();
    if (had) g_wide_cur = wide_fbo_for(g_wide_cur_base);
}

void wide_reset_gl() {
    for (Slot& sl : s_w.slots) sl = Slot{};
    g_wide_cur = 0;
    s_w.feedback_prog = s_w.stencil_prog = s_w.stencil_copy = 0;
    s_w.stencil_copy_w = s_w.stencil_copy_h = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

void glb_wide_configure(int width, int margin) {
    if (s_fb_mode == GL_LINES) flush_flat_batch(kSiteConfigureFlat);
    flush_tex_batch(kSiteConfigureTex);
    if (width < 1) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    if (width != g_wide_w) {
        wide_free_all();
        s_w.too_large_said = false;
    }
    g_wide_w = width;
    g_wide_off = margin;
}

int glb_wide_set_target(int base) {
    flush_batches(kSiteTargetFlat, kSiteTargetTex);
    g_wide_cur = wide_fbo_for(base);
    g_wide_cur_base = base;
    return g_wide_cur ? 1 : 0;
}

void glb_wide_disable_target(void) {
    flush_batches(kSiteTargetFlat, kSiteTargetTex);
    g_wide_cur = 0;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    const int v[4] = {enabled ? 1 : 0, enabled ? shift : 0, enabled ? pad_left : 0, enabled ? pad_right : 0};
    if (v[0] == s_w.view_enabled && v[1] == s_w.view_shift && v[2] == s_w.view_pad_left &&
        v[3] == s_w.view_pad_right)
        return;
    flush_batches(kSiteViewFlat, kSiteViewTex);
    s_w.view_enabled = v[0], s_w.view_shift = v[1], s_w.view_pad_left = v[2], s_w.view_pad_right = v[3];
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (!s_raster_ok || s_w.ablate == 1) return;
    flush_tex_batch(kSiteClearTex);
    const GLuint fbo = wide_fbo_for(base);
    if (fbo) clear_rows(fbo, y, h, 0, g_wide_w, colour);
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    if (!s_raster_ok || s_w.ablate == 1 || g_wide_off <= 0) return;
    flush_batches(kSiteMarginFlat, kSiteMarginTex);
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo || 2 * g_wide_off >= g_wide_w) return;
    if (sides & 1) clear_rows(fbo, y, h, 0, g_wide_off, colour);
    if (sides & 2) clear_rows(fbo, y, h, g_wide_w - g_wide_off, g_wide_w, colour);
}

void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend) {
    if (!s_raster_ok || !g_wide_cur || s_w.ablate == 1 || w <= 0 || h <= 0 || g_wide_w <= 0) return;
    flush_batches(kSiteFeedbackFlat, kSiteFeedbackTex);
    const int src = wide_slot_of(src_base);
    if (src < 0 || s_w.slots[src].fbo == g_wide_cur) return;
    if (!s_w.feedback_prog) {
        s_w.feedback_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
        if (!s_w.feedback_prog) return;  // tried again next time
        const GLuint p = s_w.feedback_prog;
        s_w.fb_u_src = glGetUniformLocation(p, "u_src");
        s_w.fb_u_rect = glGetUniformLocation(p, "u_rect");
        s_w.fb_u_half = glGetUniformLocation(p, "u_half");
        s_w.fb_u_off = glGetUniformLocation(p, "u_off");
        s_w.fb_u_scale = glGetUniformLocation(p, "u_scale");
        s_w.fb_u_src_k = glGetUniformLocation(p, "u_src_k");
        s_w.fb_u_mod = glGetUniformLocation(p, "u_mod");
        s_w.fb_u_raw = glGetUniformLocation(p, "u_raw");
        s_w.fb_u_accurate = glGetUniformLocation(p, "u_accurate");
    }
    const int S = scale();
    glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, g_wide_w * S, kVramH * S);
    band_scissor(s_w.view_pad_left, g_wide_w - s_w.view_pad_left - s_w.view_pad_right);
    glDisable(GL_STENCIL_TEST);
    if (blend < 0) glDisable(GL_BLEND);
    else apply_psx_blend(blend);
    const float x0 = float(dx - g_wide_cur_base + s_w.view_shift + g_wide_off), y0 = float(dy);
    glUseProgram(s_w.feedback_prog);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_w.slots[src].tex);
    glUniform1i(s_w.fb_u_src, 1);
    glUniform4f(s_w.fb_u_rect, x0, y0, x0 + float(w), y0 + float(h));
    glUniform1f(s_w.fb_u_half, float(g_wide_w) * 0.5f);
    glUniform2f(s_w.fb_u_off, float(sx + g_wide_cur_base - src_base - dx), float(sy - dy));
    glUniform1f(s_w.fb_u_scale, float(S));
    glUniform1f(s_w.fb_u_src_k, float(s_w.slots[src].scale));
    glUniform3f(s_w.fb_u_mod, float(r & 255), float(g & 255), float(b & 255));
    glUniform1i(s_w.fb_u_raw, raw ? 1 : 0);
    glUniform1i(s_w.fb_u_accurate, s_accurate_blend);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    wst_add(slot_of_fbo(g_wide_cur), int(x0), dy, int(x0) + w, dy + h);
}

int glb_render_wide_display(uint32_t* dst, int stride, int base, int y, int h) {
    const int slot = wide_slot_of(base);
    if (!s_ctx || !dst || slot < 0) return 0;
    prepare_read(slot, true);
    const int S = s_w.slots[slot].scale, W = g_wide_w * S;
    const int y0 = std::max(0, y * S), rows = std::min(h * S, kVramH * S - y0);
    if (rows <= 0) return 0;
    std::vector<uint32_t> px;
    read_rows(slot, y0, rows, px);
    for (int r = 0; r < rows; r++) {
        auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(r) * size_t(stride));
        const uint32_t* in = px.data() + size_t(r) * size_t(W);
        for (int c = 0; c < W; c++) out[c] = in[c] | 0xFF000000u;
    }
    return W * rows;
}

int glb_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base) {
    const int slot = wide_slot_of(base);
    if (!s_ctx || slot < 0) {
        if (!dst && out_w) *out_w = 0;
        if (!dst && out_h) *out_h = 0;
        return 0;
    }
    const int S = s_w.slots[slot].scale, W = g_wide_w * S;
    int H = kVramH * S;
    if (!dst) {
        if (out_w) *out_w = W;
        if (out_h) *out_h = H;
        return 0;
    }
    if (capacity > 0 && int64_t(capacity) < int64_t(W) * H) H = capacity / W;
    if (H < 1) return 0;
    prepare_read(slot, false);
    std::vector<uint32_t> px;
    read_rows(slot, 0, H, px);
    std::memcpy(dst, px.data(), px.size() * sizeof(uint32_t));
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return W * H;
}

void gl_renderer_set_wide_fast(int on) {
    gl_rth_acquire("set_wide_fast");
    if ((on != 0) == (s_w.fast != 0)) return;
    flush_batches(kSiteViewFlat, kSiteViewTex);
    s_w.fast = on ? 1 : 0;
}

int gl_renderer_wide_fast(void) {
    gl_rth_acquire("wide_fast");
    return s_w.fast;
}

void gl_renderer_set_ws_ablate(int mode) {
    gl_rth_acquire("set_ws_ablate");
    if (mode < 0 || mode > 3) mode = 0;
    if (mode == s_w.ablate) return;
    flush_batches(kSiteViewFlat, kSiteViewTex);  // what is batched was meant for the old mode
    s_w.ablate = mode;
}

unsigned gl_renderer_get_ws_ablate(void) { return unsigned(s_w.ablate); }

}  // extern "C"
