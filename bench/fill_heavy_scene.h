// The fill-heavy guest scene the renderer benchmarks draw: per frame, a full-screen background, 48 overlapping shaded
// quads and 48 semi-transparent textured sprites (blended over what lies below), then a present of the 320 x 240
// display area. Also the OpenGL renderer drawing it on an EGL surfaceless context (Mesa's llvmpipe on a machine
// without a GPU), so any benchmark can set OpenGL's figures beside its own. Included by one file per benchmark.
#pragma once
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "render/gpu_gl_renderer.h"

namespace {

uint32_t xy(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }

// One guest frame of drawing commands.
std::vector<uint32_t> fill_heavy_scene() {
    std::vector<uint32_t> w = {0xE1000000u | 10u | 2u << 7, 0xE3000000u, 0xE4000000u | 239u << 10 | 319u,
                               0xE5000000u, 0x02203040u, xy(0, 0), xy(320, 240)};
    // A 64 x 64 15-bit texture with semi-transparent texels at (640, 0).
    w.insert(w.end(), {0xA0000000u, xy(640, 0), xy(64, 64)});
    for (int i = 0; i < 64 * 64 / 2; i++) w.push_back(0x80008000u | uint32_t(i * 2654435761u >> 17 & 0x7FFF7FFFu));
    for (int i = 0; i < 48; i++) {
        const int x = (i * 37) % 200, y = (i * 23) % 120;
        w.insert(w.end(), {0x38000000u | uint32_t(i * 5), xy(x, y), uint32_t(i * 3) << 8, xy(x + 120, y),
                           uint32_t(i * 7) << 16, xy(x, y + 120), 0x00404040u, xy(x + 120, y + 120)});
    }
    for (int i = 0; i < 48; i++) {
        const int x = (i * 53) % 256, y = (i * 31) % 176;
        w.insert(w.end(), {0x66808080u, xy(x, y), 0x00000000u, xy(64, 64)});  // semi-transparent sprite
    }
    return w;
}

struct Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
};
Egl s_egl;

bool egl_open_display() {
    if (s_egl.display != EGL_NO_DISPLAY) return true;
    auto platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!platform_display) return false;
    EGLDisplay d = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return false;
    s_egl.display = d;
    return true;
}

void* bench_create(void*) {
    if (!egl_open_display() || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                           EGL_BLUE_SIZE,    8,               EGL_NONE};
    EGLConfig config;
    EGLint found = 0;
    if (!eglChooseConfig(s_egl.display, want, &config, 1, &found) || !found) return nullptr;
    const EGLint window[] = {EGL_WIDTH, 1280, EGL_HEIGHT, 960, EGL_NONE};
    s_egl.surface = eglCreatePbufferSurface(s_egl.display, config, window);
    const EGLint core[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                           EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext c = eglCreateContext(s_egl.display, config, EGL_NO_CONTEXT, core);
    return c == EGL_NO_CONTEXT ? nullptr : c;
}
int bench_current(void*, void* c) {
    return eglMakeCurrent(s_egl.display, s_egl.surface, s_egl.surface, c) ? 0 : -1;
}
void bench_destroy(void* c) {
    eglMakeCurrent(s_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_egl.display, c);
    eglDestroySurface(s_egl.display, s_egl.surface);
}
int bench_interval(int) { return -1; }
int bench_get_interval(int*) { return -1; }
void* bench_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
const char* bench_error() { return "EGL"; }
// The frame is finished when the swap would happen: wait for the GPU so the time covers the drawing.
void bench_swap(void*) { reinterpret_cast<void (*)()>(eglGetProcAddress("glFinish"))(); }
void bench_size(void*, int* w, int* h) { *w = 1280, *h = 960; }
const GlPlatformOps kBenchEgl = {bench_create, bench_current, bench_destroy, bench_interval, bench_get_interval,
                                 bench_proc,   bench_error,   bench_swap,    bench_size,         nullptr,
                                 nullptr,      nullptr,       nullptr};

// The scene through the OpenGL renderer at the internal scale of the benchmark's argument; the time per iteration is
// the time per frame.
void BM_gl_fill_heavy_frame(benchmark::State& state) {
    gl_renderer_set_platform(&kBenchEgl);
    GL_BACKEND.set_scale(int(state.range(0)));
    if (!egl_open_display() || gl_renderer_init_context(nullptr) != 1) {
        state.SkipWithError("no EGL display or GL context on this machine");
        gl_renderer_set_platform(nullptr);
        return;
    }
    gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    gpu_init();
    gpu_write_gp1(0x00000000u);
    const std::vector<uint32_t> frame = fill_heavy_scene();
    const auto draw = [&frame] {
        for (uint32_t word : frame) gpu_write_gp0(word);
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    };
    draw();  // the shaders' first use is not a frame's cost
    for (auto _ : state) draw();
    state.counters["scale"] = double(gl_renderer_hr_scale());
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    gl_renderer_shutdown();
    gl_renderer_set_platform(nullptr);
}

}  // namespace
