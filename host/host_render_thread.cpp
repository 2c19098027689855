// The render thread's start and frame boundary at the frontend's vblank (host_render_thread.h).
#include "host/host_render_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "runtime/psx_video_timing.h"
#include "hw/gpu/gpu_render.h"
#include "render/gpu_gl_renderer.h"

namespace {
int s_render_thread;
int s_render_thread_frames = 2;
int s_render_thread_tried;
int s_present_thread;
int s_present_thread_slots = 3;
int s_frame_generation;
int s_frame_generation_method;
}  // namespace

void host_render_thread_configure(bool wanted, bool present_thread, bool frame_generation) {
    s_render_thread = wanted;
    if (const char* env = std::getenv("PSX_RENDER_THREAD"); env) s_render_thread = psx_env_on("PSX_RENDER_THREAD");
    s_present_thread = present_thread;
    if (const char* env = std::getenv("PSX_PRESENT_THREAD"); env) s_present_thread = psx_env_on("PSX_PRESENT_THREAD");
    s_present_thread_slots = 3;
    if (const char* env = std::getenv("PSX_PRESENT_THREAD_SLOTS"); env && *env) {
        const long slots = std::strtol(env, nullptr, 10);
        s_present_thread_slots = slots < 1 ? 3 : slots > 4 ? 4 : int(slots);
    }
    s_frame_generation = frame_generation;
    if (const char* env = std::getenv("PSX_FRAME_GEN"); env) s_frame_generation = psx_env_on("PSX_FRAME_GEN");
    s_frame_generation_method = 0;
    if (const char* env = std::getenv("PSX_FRAME_GEN_METHOD"); env && *env) {
        if (std::strcmp(env, "reprojection") == 0) s_frame_generation_method = 1;
        else if (std::strcmp(env, "redraw") != 0)
            std::fprintf(stderr, "vexlan: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", env);
    }
    s_render_thread_frames = 2;
    if (const char* env = std::getenv("PSX_RENDER_THREAD_FRAMES"); env && *env) {
        const long frames = std::strtol(env, nullptr, 10);
        s_render_thread_frames = frames < 1 ? 2 : frames > 8 ? 8 : int(frames);
    }
}

void host_render_thread_vblank(void) {
    if (!s_render_thread) return;
    if (!s_render_thread_tried) {
        s_render_thread_tried = 1;
        gl_renderer_set_present_thread(s_present_thread, s_present_thread_slots);
        if (g_gl_active && gr_backend() == GR_BACKEND_OPENGL &&
            gl_renderer_render_thread_start(s_render_thread_frames)) {
            std::printf("vexlan: render thread on (OpenGL, %d frame(s) in flight)\n", s_render_thread_frames);
            if (s_frame_generation) {
                gl_renderer_set_frame_generation_method(s_frame_generation_method);
                gl_renderer_set_frame_generation(1);
                std::printf("vexlan: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            }
        } else {
            std::printf("vexlan: render thread requested but not started (needs the OpenGL backend without netplay, "
                        "frame interpolation or a 24-bit display)\n");
            if (s_frame_generation) std::printf("vexlan: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    if (gl_renderer_frame_generation())
        gl_renderer_frame_gen_configure(g_host_refresh_hz, psx_video_timing_is_pal() ? 50.0 : 59.94);
    gl_renderer_render_thread_frame_boundary();
}
