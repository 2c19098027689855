// The render thread's start and frame boundary at the frontend's vblank (host_render_thread.h).
#include "host/host_render_thread.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_globals.h"
#include "hw/gpu_render.h"
#include "render/gpu_gl_renderer.h"

namespace {
int s_render_thread;
int s_render_thread_frames = 2;
int s_render_thread_tried;
}  // namespace

void host_render_thread_configure(bool wanted) {
    s_render_thread = wanted;
    if (const char* env = std::getenv("PSX_RENDER_THREAD"); env) s_render_thread = psx_env_on("PSX_RENDER_THREAD");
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
        if (g_gl_active && gr_backend() == GR_BACKEND_OPENGL &&
            gl_renderer_render_thread_start(s_render_thread_frames)) {
            std::printf("vexlan: render thread on (OpenGL, %d frame(s) in flight)\n", s_render_thread_frames);
        } else {
            std::printf("vexlan: render thread requested but not started (needs the OpenGL backend without netplay, "
                        "frame interpolation or a 24-bit display)\n");
        }
        std::fflush(stdout);
    }
    gl_renderer_render_thread_frame_boundary();
}
