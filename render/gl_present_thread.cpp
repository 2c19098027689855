// OpenGL renderer: the GL side of the present thread. While it runs, everything drawn to the window lands in the
// current swap slot (a framebuffer per slot, reached through the framebuffer-bind redirect); a swap hands the slot
// over with a fence and the present thread blits it to the window on its own shared context.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "render/gl_internal.h"
#include "render/present_thread.h"
#include "render/render_thread.h"
#include "runtime/latency_ring.h"
#include "runtime/video_telemetry.h"

using namespace vgl;

namespace glr {

int s_pt_want;
int s_pt_slots = 3;
int s_pt_on;
void* s_pt_ctx;
GLenum s_pt_format = GL_RGBA8;

namespace {

// Drawing-context side of the slots.
GLuint s_pts_fbo[4], s_pts_tex[4], s_pts_rb[4];
int s_pts_w[4], s_pts_h[4], s_pts_gen[4];
// Present-context side: framebuffer names are not shared between contexts.
GLuint s_ptp_fbo[4];
int s_ptp_gen[4];
uint32_t s_ptp_interval_gen;
// The swap interval as the present thread adopts it (the setter runs on the drawing side).
std::atomic<uint32_t> s_pt_interval_pub{0};
std::atomic<int> s_pt_interval_value{0};

PFNGLBINDFRAMEBUFFERPROC s_raw_bind;

// Swap timing (PSX_PRESENT_TIMING=1): swaps counted by the whole milliseconds since the previous one, 63 and more
// in the last bucket. Diagnostics read the buckets from other threads.
std::atomic<int> s_swap_timing{-1};
uint64_t s_swap_last_ns;
std::atomic<uint64_t> s_swap_gap_ms[64];

void note_swap_gap() {
    int timing = s_swap_timing.load();
    if (timing < 0) {
        const char* v = std::getenv("PSX_PRESENT_TIMING");
        timing = v && v[0] == '1' ? 1 : 0;
        int unread = -1;
        if (!s_swap_timing.compare_exchange_strong(unread, timing)) timing = unread;
    }
    if (!timing) return;
    const uint64_t now = rt_now_ns();
    if (s_swap_last_ns) s_swap_gap_ms[std::min<uint64_t>((now - s_swap_last_ns) / 1000000u, 63u)].fetch_add(1);
    s_swap_last_ns = now;
}

void raw_bind(GLenum target, GLuint fb) { (s_raw_bind ? s_raw_bind : glBindFramebuffer)(target, fb); }

void window_px(int* w, int* h) {
    window_size(w, h);
    *w = std::max(1, *w);
    *h = std::max(1, *h);
}

void free_slot(int i) {
    if (s_pts_fbo[i]) glDeleteFramebuffers(1, &s_pts_fbo[i]);
    if (s_pts_rb[i]) glDeleteRenderbuffers(1, &s_pts_rb[i]);
    if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
    s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
}

void wait_and_delete(uint64_t fence) {
    if (!fence) return;
    GLsync sync = reinterpret_cast<GLsync>(uintptr_t(fence));
    glWaitSync(sync, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(sync);
}

int pt_cb_ctx(void*, int on) {
    if (on) {
        if (s_platform->make_current(s_win, s_pt_ctx) != 0) {
            // (EGL lets a window be current on one thread only.) Gives back what the window system keeps for this
            // thread.
            s_platform->make_current(s_win, nullptr);
            return 0;
        }
        s_ptp_interval_gen = ~s_pt_interval_pub.load();  // differs: the interval is applied before the first present
        return 1;
    }
    for (int i = 0; i < 4; i++) {
        if (s_ptp_fbo[i]) glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    glFinish();
    s_platform->make_current(s_win, nullptr);
    return 1;
}

uint64_t pt_cb_present(void*, int slot, uint64_t fence) {
    const uint32_t gen = s_pt_interval_pub.load();
    if (gen != s_ptp_interval_gen) {
        s_ptp_interval_gen = gen;
        const int interval = s_pt_interval_value.load();
        if (s_platform->set_swap_interval(interval) != 0 && interval < 0) s_platform->set_swap_interval(1);
    }
    wait_and_delete(fence);
    if (!s_ptp_fbo[slot] || s_ptp_gen[slot] != s_pts_gen[slot]) {
        if (!s_ptp_fbo[slot]) glGenFramebuffers(1, &s_ptp_fbo[slot]);
        raw_bind(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
    raw_bind(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    raw_bind(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    int ww, wh;
    window_px(&ww, &wh);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    if (sw == ww && sh == wh) {
        glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, ww, wh);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    return uint64_t(reinterpret_cast<uintptr_t>(done));
}

void pt_cb_dispose(void*, uint64_t fence) {
    if (fence) glDeleteSync(reinterpret_cast<GLsync>(uintptr_t(fence)));
}

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fb) {
    if (fb != 0 || !s_pt_on) {
        s_raw_bind(target, fb);
        return;
    }
    const GLuint slot_fb = pt_target_fbo();
    // A fresh slot framebuffer is bound for both targets by its creation; bind the target asked for.
    s_raw_bind(target, slot_fb);
}

// The alpha bits of the window's back buffer decide the slots' colour format.
GLenum slot_format() {
    auto query = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        s_platform->get_proc_address("glGetFramebufferAttachmentParameteriv"));
    raw_bind(GL_FRAMEBUFFER, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint alpha = 8;
    if (query) query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    return glGetError() != GL_NO_ERROR || alpha >= 1 ? GL_RGBA8 : GL_RGB8;
}

}  // namespace

void pt_install_bind_redirect() {
    if (glBindFramebuffer == gl_bind_fb_redirect) return;
    s_raw_bind = glBindFramebuffer;
    glBindFramebuffer = gl_bind_fb_redirect;
}

void pt_note_swap_interval(int interval) {
    s_pt_interval_value.store(interval);
    s_pt_interval_pub.fetch_add(1);
}

GLuint pt_target_fbo() {
    const int slot = pt_current();
    if (slot < 0) return 0;
    int ww, wh;
    window_px(&ww, &wh);
    if (s_pts_fbo[slot] && s_pts_w[slot] == ww && s_pts_h[slot] == wh) return s_pts_fbo[slot];
    GLint tex2d = 0, rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex2d);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    free_slot(slot);
    s_pts_tex[slot] = make_texture(s_pt_format, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &s_pts_rb[slot]);
    glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ww, wh);
    glGenFramebuffers(1, &s_pts_fbo[slot]);
    raw_bind(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("vexlan: present thread: slot FBO incomplete\n");
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(tex2d));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    s_pts_w[slot] = ww;
    s_pts_h[slot] = wh;
    s_pts_gen[slot]++;
    return s_pts_fbo[slot];
}

void gl_window_swap() {
    if (!s_platform || !s_platform->swap_window) return;
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    s_platform->swap_window(s_win);
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    psx_video_telemetry_present(1);  // the window system's swap reports no failure
    note_swap_gap();
}

void gl_present_swap() {
    if (!s_pt_on) {
        gl_window_swap();
        return;
    }
    pt_target_fbo();
    GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    uint64_t back = 0;
    pt_submit(uint64_t(reinterpret_cast<uintptr_t>(drawn)), &back, nullptr);
    wait_and_delete(back);
    // No binding may keep pointing at the slot just handed to the present thread: rebinding 0 moves it to the new
    // current slot.
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    for (int i = 0; i < 4; i++) {
        if (!s_pts_fbo[i]) continue;
        if (GLuint(draw) == s_pts_fbo[i]) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == s_pts_fbo[i]) glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
}

int pt_begin() {
    if (!s_pt_want || s_pt_on || !s_ctx) return 0;  // (a headless platform has no window pointer)
    if (!glFenceSync || !glWaitSync || !glDeleteSync) {
        std::printf("vexlan: present thread: no sync objects; swaps stay on the render thread\n");
        return 0;
    }
    s_pt_format = slot_format();
    s_pt_ctx = s_platform->create_shared_context ? s_platform->create_shared_context(s_win) : nullptr;
    if (!s_pt_ctx) {
        std::printf("vexlan: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    s_platform->create_shared_context ? s_platform->error_text() : "not offered by the window system");
        s_platform->make_current(s_win, s_ctx);
        return 0;
    }
    s_platform->make_current(s_win, s_ctx);
    for (int i = 0; i < 4; i++) {
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    PresentThreadConfig config{};
    config.slots = s_pt_slots;
    config.bind = pt_cb_ctx;
    config.present = pt_cb_present;
    config.release = pt_cb_dispose;
    if (!pt_start(&config)) {
        std::printf("vexlan: present thread: start failed; swaps stay on the render thread\n");
        s_platform->destroy_context(s_pt_ctx);
        s_pt_ctx = nullptr;
        s_platform->make_current(s_win, s_ctx);
        return 0;
    }
    s_pt_on = 1;
    std::printf("vexlan: present thread on (%d slots)\n", s_pt_slots);
    std::fflush(stdout);
    return 1;
}

void pt_end() {
    if (!s_pt_on && !s_pt_ctx) return;
    glFlush();
    pt_stop();
    s_pt_on = 0;
    for (int i = 0; i < 4; i++) {
        free_slot(i);
        s_pts_gen[i] = 0;
    }
    if (s_pt_ctx) s_platform->destroy_context(s_pt_ctx);
    s_pt_ctx = nullptr;
    s_platform->make_current(s_win, s_ctx);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_present_thread(int want, int slots) {
    s_pt_want = want != 0;
    s_pt_slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_active(void) { return s_pt_on; }

int gl_renderer_present_thread_json(char* buffer, size_t size) {
    PresentThreadStats st;
    pt_get_stats(&st);
    const double swap_avg = st.presents ? double(st.swap_ns) / double(st.presents) / 1e6 : 0.0;
    return std::snprintf(buffer, size,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         s_pt_on, st.slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
                         (unsigned long long)st.waits, double(st.wait_ns) / 1e6, swap_avg,
                         double(st.swap_max_ns) / 1e6, st.queued_high);
}

int gl_renderer_swap_timing_json(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    uint64_t gaps[64], swaps = 0;
    for (int i = 0; i < 64; ++i) swaps += gaps[i] = s_swap_gap_ms[i].load();
    int n = std::snprintf(buffer, size, "\"timing\":%d,\"gaps\":%llu,\"gap_ms\":[", s_swap_timing.load() > 0 ? 1 : 0,
                          static_cast<unsigned long long>(swaps));
    for (int i = 0; i < 64 && n > 0 && size_t(n) < size; ++i)
        n += std::snprintf(buffer + n, size - size_t(n), "%s%llu", i ? "," : "", static_cast<unsigned long long>(gaps[i]));
    if (n > 0 && size_t(n) < size) n += std::snprintf(buffer + n, size - size_t(n), "]");
    return n > 0 && size_t(n) < size ? n : 0;
}

}  // extern "C"
