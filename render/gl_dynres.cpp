// OpenGL renderer: dynamic resolution. The internal scale changes while the game runs: the surface is rebuilt at the
// new scale, seeded from a 1x image of the old one (every VRAM pixel repeated), and the displayed area and the
// drawing area are carried over at full detail by resampling their old sub-pixels.
#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "hw/gpu/gpu.h"
#include "render/gl_internal.h"
#include "render/gpu_gl_renderer.h"
#include "render/render_thread.h"

using namespace vgl;

namespace glr {

namespace {

int s_dyn_on;
int s_alloc_scale;  // the ceiling; 0 while the step resources do not exist
int s_dyn_pending;
int s_dyn_timing = -1;
std::atomic<bool> s_dyn_stats_lock;
GlDynresStats s_dyn_stats;
GlHostLedger s_dyn_ledger;
// The display area a render-thread step record brought (disabled, x, y, w, h), valid while the record runs.
int32_t s_dyn_rth_disp[5];
int s_dyn_rth_disp_valid;
uint64_t s_dyn_last_swap;

GLuint s_1x_tex, s_1x_fbo, s_to1x_prog, s_seed_prog, s_rescale_prog;
GLint s_to1x_u_src, s_to1x_u_scale, s_seed_u_src, s_seed_u_scale;
GLint s_rescale_u_src, s_rescale_u_src_off, s_rescale_u_dst_off, s_rescale_u_old, s_rescale_u_new;

const char* const kTo1xFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_scale;
out vec4 o;
void main() { o = texelFetch(u_src, ivec2(gl_FragCoord.xy) * u_scale, 0); }
)";
const char* const kSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_scale;
out vec4 o;
void main() { o = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_scale, 0); }
)";
// Each new sub-pixel takes the proportionally placed old sub-pixel of the same VRAM pixel.
const char* const kRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_src_off, u_dst_off;
uniform int u_old, u_new;
out vec4 o;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_dst_off;
    ivec2 b = d / u_new, r = d - b * u_new;
    o = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

// An RGBA8 nearest texture of w x h with its framebuffer; false when the framebuffer is incomplete.
bool colour_target(GLuint* tex, GLuint* fbo, int w, int h) {
    glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
}

bool dyn_resources() {
    if (!s_to1x_prog) {
        s_to1x_prog = build_program_ex(kFullscreenVs, kTo1xFs, 0);
        if (!s_to1x_prog) return false;
        s_to1x_u_src = glGetUniformLocation(s_to1x_prog, "u_src");
        s_to1x_u_scale = glGetUniformLocation(s_to1x_prog, "u_scale");
    }
    if (!s_seed_prog) {
        s_seed_prog = build_program_ex(kFullscreenVs, kSeedFs, 0);
        if (!s_seed_prog) return false;
        s_seed_u_src = glGetUniformLocation(s_seed_prog, "u_src");
        s_seed_u_scale = glGetUniformLocation(s_seed_prog, "u_scale");
    }
    if (!s_rescale_prog) {
        s_rescale_prog = build_program_ex(kFullscreenVs, kRescaleFs, 0);
        if (!s_rescale_prog) return false;
        s_rescale_u_src = glGetUniformLocation(s_rescale_prog, "u_src");
        s_rescale_u_src_off = glGetUniformLocation(s_rescale_prog, "u_src_off");
        s_rescale_u_dst_off = glGetUniformLocation(s_rescale_prog, "u_dst_off");
        s_rescale_u_old = glGetUniformLocation(s_rescale_prog, "u_old");
        s_rescale_u_new = glGetUniformLocation(s_rescale_prog, "u_new");
    }
    if (!s_1x_tex && !colour_target(&s_1x_tex, &s_1x_fbo, kVramW, kVramH)) return false;
    return true;
}

// Draws a full-screen program into (fbo, viewport x, y, w, h) reading texture src on unit 0.
void draw_into(GLuint fbo, int x, int y, int w, int h, GLuint prog, GLuint src) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glViewport(x, y, w, h);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

struct Keep {
    int x, y, w, h;  // VRAM rectangle
    int sx;          // its column in the keep texture (old scale)
};

// The rectangles kept at full detail: the displayed area, and the drawing area when it lies outside it.
int keep_rects(Keep out[2], int o) {
    GLint max_tex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    GpuDisplayInfo d{};
    if (!rt_on_render_thread()) {
        gpu_get_display_info(&d);
    } else if (s_dyn_rth_disp_valid) {
        d.disabled = s_dyn_rth_disp[0] != 0;
        d.display_x = s_dyn_rth_disp[1], d.display_y = s_dyn_rth_disp[2];
        d.width = s_dyn_rth_disp[3], d.height = s_dyn_rth_disp[4];
    } else {
        d.disabled = 1;  // the emulation's display registers are not this thread's to read
    }
    const int ax = s_area_x1, ay = s_area_y1, aw = s_area_x2 - s_area_x1 + 1, ah = s_area_y2 - s_area_y1 + 1;
    const bool area_ok = aw > 0 && ah > 0;
    Keep cand[2];
    int n = 0;
    if (!d.disabled && d.width && d.height) {
        cand[n++] = {int(d.display_x), int(d.display_y), int(d.width), int(d.height), 0};
        const bool inside = ax >= cand[0].x && ay >= cand[0].y && ax + aw <= cand[0].x + cand[0].w &&
                            ay + ah <= cand[0].y + cand[0].h;
        if (area_ok && !inside) cand[n++] = {ax, ay, aw, ah, 0};
    } else if (area_ok) {
        cand[n++] = {ax, ay, aw, ah, 0};
    }
    int kept = 0, x = 0;
    for (int i = 0; i < n; i++) {
        Keep k = cand[i];
        const int x0 = std::max(k.x, 0), y0 = std::max(k.y, 0);
        const int x1 = std::min(k.x + k.w, kVramW), y1 = std::min(k.y + k.h, kVramH);
        if (x1 <= x0 || y1 <= y0) continue;
        k = {x0, y0, x1 - x0, y1 - y0, x};
        if (k.w * o > max_tex || k.h * o > max_tex || x + k.w * o > max_tex) continue;
        out[kept++] = k;
        x += k.w * o;
    }
    return kept;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

bool dyn_armed() { return s_alloc_scale > 0; }

// Applies level n; 1 when the scale is now n (or already was).
int dyn_apply(int level) {
    if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
        s_dyn_stats.refused++;
        return 0;
    }
    const int n = std::clamp(level, 1, s_alloc_scale), o = s_hr_scale;
    if (n == o) return 1;
    if (s_pass_active) {  // a render pass holds copies at the current scale: after the next present
        s_dyn_pending = n;
        s_dyn_stats.deferred++;
        return 0;
    }
    pass_scale_changed();
    if (s_dyn_timing < 0) {
        const char* env = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = env && *env && *env != '0';
    }
    auto wait = [] {
        if (s_dyn_timing > 0) glFinish();
    };
    const auto t0 = std::chrono::steady_clock::now();
    flush_batches(12101, 12102);
    if (s_up_nrects) flush_cpu_upload();
    if (s_pack_dirty.valid) pack_flush();
    wait();
    const auto t1 = std::chrono::steady_clock::now();
    glUseProgram(s_to1x_prog);
    glUniform1i(s_to1x_u_src, 0);
    glUniform1i(s_to1x_u_scale, o);
    draw_into(s_1x_fbo, 0, 0, kVramW, kVramH, s_to1x_prog, s_hr_tex);
    Keep keep[2];
    int kept = keep_rects(keep, o);
    GLuint keep_tex = 0, keep_fbo = 0;
    if (kept) {
        const int kw = keep[kept - 1].sx + keep[kept - 1].w * o;
        int kh = 0;
        for (int i = 0; i < kept; i++) kh = std::max(kh, keep[i].h * o);
        if (!colour_target(&keep_tex, &keep_fbo, kw, kh)) {
            kept = 0;  // the picture comes from the 1x seed for one frame
        } else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, keep_fbo);
            glDisable(GL_SCISSOR_TEST);
            for (int i = 0; i < kept; i++) {
                const Keep& k = keep[i];
                glBlitFramebuffer(k.x * o, k.y * o, (k.x + k.w) * o, (k.y + k.h) * o, k.sx, 0, k.sx + k.w * o,
                                  k.h * o, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    wait();
    const auto t2 = std::chrono::steady_clock::now();
    const bool grown = s_hr_alloc >= n;
    if (!hr_replace_surface(n) && !grown) {
        if (keep_fbo) glDeleteFramebuffers(1, &keep_fbo);
        if (keep_tex) glDeleteTextures(1, &keep_tex);
        s_dyn_stats.refused++;
        std::printf("vexlan: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", o, n);
        return 0;
    }
    s_dyn_stats.colour_reallocs++;
    glUseProgram(s_seed_prog);
    glUniform1i(s_seed_u_src, 0);
    glUniform1i(s_seed_u_scale, n);
    draw_into(s_hr_fbo, 0, 0, 1024 * n, 512 * n, s_seed_prog, s_1x_tex);
    wait();
    const auto t3 = std::chrono::steady_clock::now();
    glUseProgram(s_rescale_prog);
    glUniform1i(s_rescale_u_src, 0);
    glUniform1i(s_rescale_u_old, o);
    glUniform1i(s_rescale_u_new, n);
    for (int i = 0; i < kept; i++) {
        const Keep& k = keep[i];
        glUseProgram(s_rescale_prog);
        glUniform2i(s_rescale_u_src_off, k.sx, 0);
        glUniform2i(s_rescale_u_dst_off, k.x * n, k.y * n);
        draw_into(s_hr_fbo, k.x * n, k.y * n, k.w * n, k.h * n, s_rescale_prog, keep_tex);
    }
    if (keep_fbo) glDeleteFramebuffers(1, &keep_fbo);
    if (keep_tex) glDeleteTextures(1, &keep_tex);
    wait();
    const auto t4 = std::chrono::steady_clock::now();
    // Native-wide surfaces are made again at the new scale: their pictures, margins included, are carried over
    // from copies at their old scale.
    // Only the rows each surface has shown are carried over.
    struct WideKeep {
        int base, scale, y0, y1;
        GLuint tex, fbo;
    } wide[4];
    int nwide = 0;
    for (int i = 0; i < 4; i++) {
        const int base = wide_slot_base(i), s = wide_scale(i);
        if (base < 0 || s < 1) continue;
        WideKeep k{base, s, 0, kVramH, 0, 0};
        wide_band(i, &k.y0, &k.y1);
        if (!colour_target(&k.tex, &k.fbo, g_wide_w * s, kVramH * s)) {
            if (k.fbo) glDeleteFramebuffers(1, &k.fbo);
            if (k.tex) glDeleteTextures(1, &k.tex);
            continue;  // that surface starts blank
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, wide_surface_for(base));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, k.fbo);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, k.y0 * s, g_wide_w * s, k.y1 * s, 0, k.y0 * s, g_wide_w * s, k.y1 * s,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        wide[nwide++] = k;
    }
    hr_install_scale(n);
    wide_after_rescale();
    for (int i = 0; i < nwide; i++) {
        const WideKeep& k = wide[i];
        const GLuint fbo = wide_surface_for(k.base);
        if (fbo) {
            glUseProgram(s_rescale_prog);
            glUniform1i(s_rescale_u_old, k.scale);
            glUniform2i(s_rescale_u_src_off, 0, 0);
            glUniform2i(s_rescale_u_dst_off, 0, 0);
            draw_into(fbo, 0, k.y0 * n, g_wide_w * n, (k.y1 - k.y0) * n, s_rescale_prog, k.tex);
        }
        glDeleteFramebuffers(1, &k.fbo);
        glDeleteTextures(1, &k.tex);
    }
    wait();
    const auto t4w = std::chrono::steady_clock::now();
    // Stencil and depth were not carried: the mask bits come back from the words, drawing starts afresh.
    s_stencil_valid = 0;
    s_stencil_stale.add(0, 0, kVramW - 1, kVramH - 1);
    if (s_mask_check) rebuild_mask_stencils();
    // The words are taken again from the new surface, so that they always describe what it holds.
    s_pack_dirty.add(0, 0, kVramW - 1, kVramH - 1);
    present_force(1);
    const auto t5 = std::chrono::steady_clock::now();
    while (s_dyn_stats_lock.exchange(true, std::memory_order_acquire)) {
    }
    s_dyn_stats.steps++;
    s_dyn_stats.last_from = o;
    s_dyn_stats.last_to = n;
    s_dyn_stats.total_ms = ms_between(t0, t5);
    s_dyn_stats.drain_ms = ms_between(t0, t1);
    s_dyn_stats.copy_ms = ms_between(t1, t3);
    s_dyn_stats.rects_ms = ms_between(t3, t4);
    s_dyn_stats.wide_ms = ms_between(t4, t4w);
    s_dyn_stats.preserved_rects = kept;
    s_dyn_stats_lock.store(false, std::memory_order_release);
    if (s_dyn_timing > 0)
        std::printf("vexlan: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects "
                    "back %.2f, wide %.2f)\n",
                    o, n, ms_between(t0, t5), ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3),
                    ms_between(t3, t4), ms_between(t4, t4w));
    return 1;
}

void dynres_after_present() {
    if (!s_dyn_pending) return;
    const int level = s_dyn_pending;
    s_dyn_pending = 0;
    dyn_apply(level);
}

void dynres_reset_gl() {
    s_1x_tex = s_1x_fbo = s_to1x_prog = s_seed_prog = s_rescale_prog = 0;
    s_alloc_scale = 0;
    s_dyn_pending = 0;
}

// Arms the step machinery once the raster is ready (called by the renderer's initialisation).
void dynres_arm_at_init() {
    if (s_dyn_on && s_raster_ok && s_hr_scale >= 2 && dyn_resources()) s_alloc_scale = s_hr_scale;
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_dynamic_resolution(int on) {
    if (!s_ctx) {
        s_dyn_on = on != 0;
        return s_dyn_on;
    }
    gl_rth_acquire("set_dynamic_resolution");
    s_dyn_on = on != 0;
    if (!s_ctx) return s_dyn_on;
    if (!s_raster_ok) return 0;
    if (s_dyn_on) {
        if (s_alloc_scale || s_hiw) return s_alloc_scale | s_hiw;
        if (s_hr_scale < 2 || !dyn_resources()) return 0;
        s_alloc_scale = s_hr_scale;
        return s_alloc_scale;
    }
    if (s_alloc_scale) s_dyn_pending = s_alloc_scale;  // back to full scale at the next present
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return s_dyn_on && s_raster_ok ? s_alloc_scale : 0; }

int gl_renderer_scale_limit(int max_dim, int budget_mib) {
    const int64_t M = max_dim, B = budget_mib;
    int s = 1;
    if (M > 0) {
        for (int c = 32; c >= 2; --c)
            if (1024 * c <= M && (B <= 0 || (int64_t(c) * c * 4 <= B && 512 * c <= M))) {
                s = c;
                break;
            }
        if (M / 512 > s) s = int(std::min<int64_t>(M / 512, 32));
        return s;
    }
    if (B <= 0) return 32;
    for (int c = 32; c >= 1; --c)
        if (int64_t(c) * c * 4 <= B) return c;
    return 1;
}

int gl_renderer_scale_info(GlScaleInfo* out) {
    gl_rth_acquire("scale_info");
    if (!out) return s_raster_ok;
    *out = GlScaleInfo{};
    const int ready = s_ctx && s_raster_ok;
    const int budget = int(std::min<uint64_t>(s_vram_budget >> 20, INT32_MAX));
    out->requested_scale = s_req_scale;
    out->output_scale = ready ? s_out_scale : 0;
    out->scale_limit = gl_renderer_scale_limit(s_gl_max_dim, budget);
    out->max_texture = s_gl_max_dim;
    out->clamp_reason = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = budget;
    out->surface_w = ready ? 1024 * s_hr_alloc : 0;
    out->surface_h = ready ? 512 * s_hr_alloc : 0;
    if (s_ctx) window_size(&out->window_w, &out->window_h);
    out->internal_scale = ready ? s_hr_scale : 0;
    out->hires_window = s_hiw;
    if (s_hiw_n > 0) {
        // The tile that covers the last span asked for, else the first.
        const HiwTile* t = &s_hiw_t[0];
        for (int i = 0; i < s_hiw_n; i++)
            if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_t[i].x1 >= s_hiw_last_x1) {
                t = &s_hiw_t[i];
                break;
            }
        const int S = s_out_scale;
        uint64_t bytes = 0;
        for (int i = 0; i < s_hiw_n; i++) bytes += uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0) * S * S * 4096;
        out->window_x0 = t->x0;
        out->window_vram_w = t->x1 - t->x0;
        out->window_w_px = (t->x1 - t->x0) * S;
        out->window_h_px = 512 * S;
        out->window_grows = int32_t(s_hiw_grows);
        out->windows = s_hiw_n;
        out->windows_mib = int32_t(bytes >> 20);
    }
    out->ceiling = ready ? gl_renderer_dynamic_resolution_ceiling() : 0;
    return ready;
}

int gl_renderer_request_internal_scale(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    level = std::clamp(level, 1, s_alloc_scale);
    if (rth_record_scale(level)) return 1;
    s_dyn_pending = level == s_hr_scale ? 0 : level;
    return 1;
}

int gl_renderer_step_internal_scale_now(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    level = std::clamp(level, 1, s_alloc_scale);
    if (rth_record_scale(level)) return 1;
    s_dyn_pending = 0;
    return dyn_apply(level) && s_hr_scale == level ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable(void) {
    return s_ctx && s_raster_ok && !s_hiw && !s_cpu_auth_dual ? 1 : 0;
}

int gl_renderer_set_internal_scale_live(int scale) {
    if (!s_ctx) return 0;
    gl_rth_acquire("set_internal_scale_live");
    if (!s_ctx || !s_raster_ok || s_hiw || s_cpu_auth_dual) return 0;
    scale = std::clamp(scale, 1, 32);
    GLint max_tex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    if (s_gl_max_dim > 0) max_tex = std::min(max_tex, s_gl_max_dim);
    const uint64_t budget = s_vram_budget;
    if (max_tex > 0 || budget > 0) {
        int s = scale;
        for (; s >= 2; s--) {
            const bool dims = max_tex <= 0 || (1024 * s <= max_tex && 512 * s <= max_tex);
            const bool memory = budget == 0 || uint64_t(s) * uint64_t(s) * (4ull << 20) <= budget;
            if (dims && memory) break;
        }
        scale = std::max(s, 1);
    }
    int fallback = s_alloc_scale;
    if (!s_alloc_scale) {
        if (!dyn_resources()) return 0;
        fallback = s_hr_scale;
    }
    s_alloc_scale = scale;
    if (!dyn_apply(scale) || s_hr_scale != scale) {
        s_alloc_scale = fallback;
        return 0;
    }
    s_dyn_pending = 0;
    s_req_scale = scale;
    return scale;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    while (s_dyn_stats_lock.exchange(true, std::memory_order_acquire)) {
    }
    *out = s_dyn_stats;
    s_dyn_stats_lock.store(false, std::memory_order_release);
    out->level = s_raster_ok ? s_hr_scale : 0;
    out->ceiling = s_dyn_on && s_raster_ok ? s_alloc_scale : 0;
    out->pending = s_dyn_pending;
}

}  // extern "C"

namespace glr {

void dyn_apply_recorded(int level, const int32_t disp[5]) {
    std::memcpy(s_dyn_rth_disp, disp, sizeof s_dyn_rth_disp);
    s_dyn_rth_disp_valid = 1;
    dyn_apply(level);
    s_dyn_rth_disp_valid = 0;
}

void dyn_ledger_idle(uint64_t ticks) {
    if (s_dyn_on) s_dyn_ledger.idle += ticks;
}

void dyn_ledger_pass(uint64_t ticks) {
    if (s_dyn_on) s_dyn_ledger.pass_time += ticks;
}

void dyn_ledger_swap(uint64_t ticks) {
    s_dyn_last_swap = ticks;
    if (!s_dyn_on) return;
    s_dyn_ledger.swap_time += ticks;
    s_dyn_ledger.swaps++;
}

void dyn_ledger_forget_swap() { s_dyn_last_swap = 0; }

void dyn_ledger_blended(uint64_t ticks) {
    if (!s_dyn_on) return;
    s_dyn_ledger.blended_presents++;
    if (s_dyn_last_swap < ticks) s_dyn_ledger.blend_time += ticks - s_dyn_last_swap;
}

}  // namespace glr

extern "C" {

void gl_renderer_host_ledger(GlHostLedger* out) {
    if (out) *out = s_dyn_ledger;
}

// A widescreen aspect wider than the texture limit allows at the scale (or the ceiling dynamic resolution may step
// back to) is narrowed to what fits. 1: num:den changed; 0: it fits as asked (or nothing is known to check).
int gl_renderer_fit_wide_aspect(int width, int* num, int* den) {
    const int M = s_gl_max_dim;
    if (!s_raster_ok || M <= 0 || width <= 0 || !num || !den) return 0;
    const int s = std::max({s_out_scale, s_alloc_scale, 1});
    int64_t columns = M / s;
    if (M < 512 * s || columns <= 0) columns = 1;
    int64_t needed = width;
    const int64_t n = *num, d = *den;
    if (n > 0 && d > 0 && 4 * d < 3 * n) needed = width + 2 * ((4 * d + (3 * n - 4 * d) * width) / (8 * d));
    if (columns >= needed) return 0;
    if (width < columns - 1) {
        const int64_t a = 4 * (columns - 1), b = 3 * int64_t(width), g = std::gcd(a, b);
        *num = int(a / g);
        *den = int(b / g);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

}  // extern "C"
