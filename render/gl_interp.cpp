// OpenGL renderer: temporal blending of presents. Each guest present captures the displayed picture; the presenter
// then shows, at every display instant until the guest's next frame is due, a crossfade of the previous and the
// current capture whose weight moves across the interval, and waits for those instants itself (so it paces the
// emulation while it owns the cadence). Where render passes drew in-between pictures for the frame (pass generations,
// gl_pass_gen.cpp), those are shown instead of crossfades.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "render/frame_interpolation.h"
#include "render/gl_internal.h"
#include "render/psx_openxr.h"
#include "render/render_thread.h"
#include "runtime/latency_ring.h"

using namespace vgl;

// The VR layer is optional in a link (tests of the renderer leave it out): without it no session is ever active.
extern "C" int psx_openxr_session_active(void) __attribute__((weak));

namespace glr {

int s_interp_enabled;

namespace {

// The host's last suspension request, for the cadence question asked on the emulation thread while the render
// thread applies the request itself.
std::atomic<int> s_interp_suspend_asked{0};
int s_interp_suspended, s_interp_valid, s_interp_blend_mode, s_interp_hold, s_interp_source;
double s_interp_target_hz, s_interp_source_hz, s_interp_host_hz;
int s_interp_diag;
GLuint s_interp_tex[3], s_interp_fbo;
int s_interp_cur, s_interp_prev;
int s_interp_w, s_interp_h, s_interp_src_w, s_interp_src_h;
int s_interp_source_path = -1;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameInterpolationSchedule s_interp_schedule;
FrameFlipTracker s_interp_flip = {0, 1, 0};
int s_interp_xr_gated, s_interp_force_4_3, s_interp_linear;
uint64_t s_interp_captures, s_interp_duplicates, s_interp_swaps;
GLuint s_interp_prog;
struct {
    GLint prev, curr, alpha, blend_mode, gamma, uv_rect, scanline, scanline_strength, scanline_lines, scanline_scale;
} s_interp_u;
// Cadence diagnostics: the instant and counters of the last line.
uint64_t s_diag_t0, s_diag_swaps0, s_diag_captures0;
int s_diag_started;

const char* const kInterpFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_prev, u_curr;
uniform float u_alpha, u_gamma, u_scanline_strength, u_scanline_lines, u_scanline_scale;
uniform int u_blend_mode, u_scanline;
out vec4 frag;
void main() {
    vec4 a = texture(u_prev, v_uv), b = texture(u_curr, v_uv);
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(a.rgb - b.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec4 c = mix(a, b, alpha);
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (u_scanline != 0 && gate > 0.0) {
        float beam = sin(3.14159265 * fract(v_uv.y * u_scanline_lines));
        c.rgb *= 1.0 - (u_scanline_strength * gate) * (1.0 - beam);
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    frag = c;
}
)";

// ---- the clock (the platform's, else a monotonic clock in nanoseconds) ----

uint64_t clock_now() { return s_platform && s_platform->counter ? s_platform->counter() : rt_now_ns(); }
uint64_t clock_frequency() {
    return s_platform && s_platform->counter_frequency ? s_platform->counter_frequency() : 1000000000u;
}
// Sleeps until shortly before the instant and spins the rest; never longer than `longest` ticks.
uint64_t clock_wait_until(uint64_t deadline, uint64_t frequency, uint64_t longest) {
    if (s_platform && s_platform->wait_until) return s_platform->wait_until(deadline, frequency, longest);
    const uint64_t start = clock_now();
    if (!deadline || !frequency || !longest || deadline <= start) return 0;
    const uint64_t end = deadline - start > longest ? start + longest : deadline;
    for (uint64_t now = start; now < end; now = clock_now()) {
        const uint64_t left_us = (end - now) * 1000000u / frequency;
        if (left_us > 300) {
            const uint64_t us = left_us - 200 > 1000000 ? 1000000 : left_us - 200;
            timespec t{time_t(us / 1000000), long(us % 1000000) * 1000};
            nanosleep(&t, nullptr);
        }
    }
    return clock_now() - start;
}

bool vr_session_active() { return psx_openxr_session_active && psx_openxr_session_active(); }

// A VR session shows its own frames: a change of its state starts the blending afresh.
bool xr_gate() {
    const int active = vr_session_active() ? 1 : 0;
    if (active != s_interp_xr_gated) {
        s_interp_xr_gated = active;
        interp_reset();
    }
    return active == 0;
}

bool ensure_program() {
    if (s_interp_prog) return true;
    s_interp_prog = build_program_ex(kPresentVs, kInterpFs, 0);
    if (!s_interp_prog) return false;
    const GLuint p = s_interp_prog;
    s_interp_u = {glGetUniformLocation(p, "u_prev"),       glGetUniformLocation(p, "u_curr"),
                  glGetUniformLocation(p, "u_alpha"),      glGetUniformLocation(p, "u_blend_mode"),
                  glGetUniformLocation(p, "u_gamma"),      glGetUniformLocation(p, "u_uv_rect"),
                  glGetUniformLocation(p, "u_scanline"),   glGetUniformLocation(p, "u_scanline_strength"),
                  glGetUniformLocation(p, "u_scanline_lines"), glGetUniformLocation(p, "u_scanline_scale")};
    return true;
}

void bind_capture(GLenum unit, GLuint tex) {
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

}  // namespace

// One blended present of two capture textures at a weight, swapped.
int interp_present_pair(GLuint prev, GLuint curr, int blend_mode, float weight) {
    if (!ensure_program()) return 0;
    const uint64_t t0 = clock_now();
    int ww, wh;
    window_size(&ww, &wh);
    int rect[4];
    present_window_rect(ww, wh, s_interp_force_4_3, rect);
    present_borders(ww, wh, rect);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glViewport(rect[0], rect[1], rect[2], rect[3]);
    bind_capture(GL_TEXTURE0, prev);
    bind_capture(GL_TEXTURE1, curr);
    glUseProgram(s_interp_prog);
    glUniform1i(s_interp_u.prev, 0);
    glUniform1i(s_interp_u.curr, 1);
    glUniform1f(s_interp_u.alpha, weight);
    glUniform1i(s_interp_u.blend_mode, blend_mode);
    glUniform1f(s_interp_u.gamma, s_present_gamma);
    glUniform4f(s_interp_u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);  // capture rows run from the top of the picture
    const bool scanlines = s_scanline_on && s_interp_src_h > 0 && rect[3] > 0;
    glUniform1i(s_interp_u.scanline, scanlines ? 1 : 0);
    if (scanlines) {
        glUniform1f(s_interp_u.scanline_strength, s_scanline_strength);
        glUniform1f(s_interp_u.scanline_lines, float(s_interp_src_h));
        glUniform1f(s_interp_u.scanline_scale, float(rect[3]) / float(s_interp_src_h));
    }
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    const int src[4] = {0, 0, s_interp_w, s_interp_h};
    present_note(4, src, rect);
    if (postfx_wanted()) postfx_present(0, 1, rect[0], rect[1], rect[2], rect[3]);
    dyn_ledger_forget_swap();
    present_swap_window();
    s_interp_swaps++;
    const uint64_t cost = clock_now() - t0;
    pgen_note_present(cost);
    dyn_ledger_blended(cost);
    return 1;
}

namespace {

// (Re)specifies the three capture textures at the capture size; nothing is held afterwards.
bool recreate_textures(int w, int h) {
    for (GLuint& t : s_interp_tex) {
        if (!t) {
            t = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
            continue;
        }
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!s_interp_fbo) glGenFramebuffers(1, &s_interp_fbo);
    s_interp_valid = 0;
    s_interp_cur = s_interp_prev = 0;
    s_interp_w = w, s_interp_h = h;
    return true;
}

// Captures the presented rectangle: 1 the same guest frame again (nothing copied), 2 a new capture.
int interp_capture(GLuint src, int x, int y, int w, int h, int linear, int force_4_3, int path, int ox, int oy,
                   int flipped) {
    const int S = s_out_scale;
    const int sw = w * S, sh = h * S;
    const bool same = sw == s_interp_w && sh == s_interp_h && sw == s_interp_src_w && sh == s_interp_src_h &&
                      path == s_interp_source_path && (force_4_3 != 0) == (s_interp_force_4_3 != 0);
    if (!s_interp_source) {
        s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
        if (!same) recreate_textures(sw, sh);
    } else {
        const int is_new = frame_flip_is_new_frame(!same, s_interp_valid == 0, flipped, ox, oy, s_interp_origin_x,
                                                   s_interp_origin_y);
        s_interp_origin_x = ox, s_interp_origin_y = oy;
        frame_flip_tracker_vblank(&s_interp_flip, is_new, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!same) recreate_textures(sw, sh);
        if (!is_new) {
            s_interp_duplicates++;
            return 1;
        }
        pgen_choose(path, s_interp_w, s_interp_h, ox, oy);
    }
    s_interp_src_w = sw, s_interp_src_h = sh;
    const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? (s_interp_cur + 1) % 3 : s_interp_prev;
    // The capture size is the source size here, so the copy is always 1:1 (first row the picture's top).
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(x * S, y * S, x * S + sw, y * S + sh, 0, 0, sw, sh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_interp_valid > 0) s_interp_prev = s_interp_cur;
    s_interp_valid = s_interp_valid == 0 ? 1 : 2;
    s_interp_cur = target;
    s_interp_force_4_3 = force_4_3 != 0;
    s_interp_linear = linear != 0;
    s_interp_source_path = path;
    s_interp_captures++;
    return 2;
}

// Waits at most a second; the time waited is the presenter's idle time, which in-between passes may use.
void wait_until(uint64_t t, uint64_t f) {
    if (!t || !f) return;
    const uint64_t waited = clock_wait_until(t, f, f);
    pgen_note_idle(waited);
    dyn_ledger_idle(waited);
}

// Presents every display instant of one source interval and returns when the interval has ended.
void interp_present_source_interval() {
    const uint64_t f = clock_frequency(), now = clock_now();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, now, f, s_interp_source_hz, s_interp_target_hz,
                                                  s_interp_phase_lo, s_interp_phase_hi))
        return;
    pgen_note_interval();
    pgen_promote(s_interp_schedule.phase_start, s_interp_schedule.phase_end);
    uint64_t t = 0;
    float w = 0.0f;
    while (frame_interpolation_schedule_next(&s_interp_schedule, clock_now(), &t, &w)) {
        wait_until(t, f);
        latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
        if (!pgen_present(t) && interp_shows_now()) {
            const GLuint curr = s_interp_tex[s_interp_cur];
            const GLuint prev = s_interp_valid > 1 ? s_interp_tex[s_interp_prev] : curr;
            interp_present_pair(prev, curr, s_interp_blend_mode, s_interp_hold ? 1.0f : w);
        }
        latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule), f);
    const uint64_t at = clock_now();
    if (!s_diag_started) {
        s_diag_started = 1;
        s_diag_t0 = at, s_diag_swaps0 = s_interp_swaps, s_diag_captures0 = s_interp_captures;
    } else if (s_interp_diag && f && at - s_diag_t0 >= 5 * f) {
        const double seconds = double(at - s_diag_t0) / double(f);
        std::printf("vexlan: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    double(s_interp_captures - s_diag_captures0) / seconds,
                    double(s_interp_swaps - s_diag_swaps0) / seconds);
        std::fflush(stdout);
        s_diag_t0 = at, s_diag_swaps0 = s_interp_swaps, s_diag_captures0 = s_interp_captures;
    }
}

bool valid_rate(double hz) { return hz >= 1.0 && hz <= 1000.0; }

}  // namespace

void interp_reset() {
    s_interp_valid = 0;
    s_interp_h = s_interp_w = s_interp_src_h = s_interp_src_w = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
    pgen_reset();
}

void interp_reset_gl() {
    for (GLuint& t : s_interp_tex) t = 0;
    s_interp_fbo = s_interp_prog = 0;
    interp_reset();
}

InterpFacts interp_facts() {
    return {s_interp_enabled, s_interp_suspended, s_interp_source, s_interp_valid, s_interp_hold, s_interp_blend_mode,
            s_interp_source_path, s_interp_w, s_interp_h, s_interp_source_hz, &s_interp_schedule};
}

bool interp_shows_now() {
    return s_ctx && s_interp_enabled && xr_gate() && !s_interp_suspended && s_interp_valid > 0;
}

uint64_t interp_clock_now() { return clock_now(); }
uint64_t interp_clock_frequency() { return clock_frequency(); }

int interp_takes_present() {
    return s_interp_enabled && !s_interp_suspended && xr_gate() ? 1 : 0;
}

void interp_present_vram(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int flipped) {
    if (fbo && w > 0 && h > 0 && interp_capture(fbo, x, y, w, h, linear, force_4_3, 0, x, y, flipped))
        interp_present_source_interval();
}

void interp_present_wide(GLuint fbo, int base, int y, int h, int linear, int flipped) {
    if (fbo && g_wide_w > 0 && h > 0 && interp_capture(fbo, 0, y, g_wide_w, h, linear, 0, 1, base, y, flipped))
        interp_present_source_interval();
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_interpolation(int enable, int type, double host_hz, double target_hz, double source_hz) {
    gl_rth_acquire("set_interpolation");
    double target = target_hz > 0.0 ? target_hz : host_hz;
    int on = enable != 0;
    if (source_hz > target) {
        target = source_hz;
        on = on && valid_rate(source_hz);
    } else {
        on = on && valid_rate(source_hz) && source_hz <= target && target <= 1000.0;
    }
    const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
    s_interp_diag = diag && diag[0] && diag[0] != '0';
    const double stored_target = on ? target : 0.0, stored_source = on ? source_hz : 0.0;
    if (on != s_interp_enabled || stored_source != s_interp_source_hz || stored_target != s_interp_target_hz)
        interp_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = type == 1;
    s_interp_hold = type == 2;
    s_interp_target_hz = stored_target;
    s_interp_source_hz = stored_source;
    if (on) {
        const char* how = type == 2   ? "hold, in-between frames from render passes"
                          : type == 1 ? "change-adaptive blend"
                                      : "linear blend";
        return std::printf("vexlan: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on "
                           "the render thread (%s; no motion vectors)\n",
                           target, source_hz, how);
    }
    return std::printf("vexlan: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

void gl_renderer_set_interpolation_blend(int type) {
    gl_rth_acquire("set_interpolation_blend");
    s_interp_blend_mode = type == 1;
    s_interp_hold = type == 2;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    if (!rt_on_render_thread()) s_interp_suspend_asked.store(suspended != 0, std::memory_order_relaxed);
    // The host decides this every vblank: a record, so that the emulation never waits for the render thread.
    if (rth_record_suspend(suspended)) return;
    if ((suspended != 0) != (s_interp_suspended != 0)) interp_reset();
    s_interp_suspended = suspended != 0;
}

void gl_renderer_set_interpolation_source(int mode) {
    gl_rth_acquire("set_interpolation_source");
    if ((mode == 1) != (s_interp_source != 0)) interp_reset();
    s_interp_source = mode == 1;
    if (s_interp_enabled && mode == 1)
        std::printf("vexlan: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

int gl_renderer_interpolation_owns_cadence(void) {
    // Called from threads without the context: it reads the VR state but leaves the gate's reset to the presenter.
    if (!s_ctx || !s_interp_enabled) return 0;
    return !vr_session_active() && !s_interp_suspend_asked.load(std::memory_order_relaxed) ? 1 : 0;
}

void gl_renderer_interpolation_source_diag(uint32_t* source, uint32_t* vblanks_per_frame, uint64_t* captures,
                                           uint64_t* duplicates) {
    gl_rth_acquire("interpolation_source_diag");
    if (source) *source = uint32_t(s_interp_source);
    if (vblanks_per_frame) *vblanks_per_frame = s_interp_flip.vblanks_per_frame ? s_interp_flip.vblanks_per_frame : 1;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, uint32_t* valid, double* host_hz,
                                    double* target_hz, uint64_t* swaps) {
    gl_rth_acquire("interpolation_diag");
    if (enabled) *enabled = uint32_t(s_interp_enabled);
    if (suspended) *suspended = uint32_t(s_interp_suspended);
    if (valid) *valid = uint32_t(s_interp_valid);
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

}  // extern "C"
