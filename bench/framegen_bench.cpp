// Frame generation at the real rates in an SDL OpenGL window on the X display of the environment (run it under
// xvfb-run on a machine without one; Mesa's llvmpipe draws where there is no GPU): a guest that flips its two display
// buffers every second vblank of a 60 Hz display (30 fps), vblanks paced on the wall clock, the render thread drawing
// in-between frames. Every image the window swaps in is read back and hashed; after a warm-up the benchmark counts,
// over about five seconds, real frames, generated frames and distinct presented images per second, and whether the
// window showed at least 60 distinct images a second. The render thread swaps itself or hands the swaps to the present
// thread, in a window of the guest's size or twice it.
//
// The scene is drawn from plain GPU commands and one projected triangle without geometry-engine sources, so the
// camera fit has nothing to fit: plans are forced (PSX_FRAME_GEN_FORCE=1, 2D motion only), as the output says.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "host/sdl/psx_sdl.h"
#include "render/gpu_gl_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxWindowW = 640, kMaxWindowH = 480;
// The guest's vblanks come at the display's rate; it flips every second one, so its frames come at 30 a second.
constexpr double kDisplayHz = 60.0, kGuestVblankHz = 60.0;
constexpr double kWarmupSeconds = 1.0, kMeasureSeconds = 5.0;

// ---- the window's swaps, each image hashed before it goes out ----

struct Swap {
    Clock::time_point at;
    uint64_t hash;
    uint32_t read_ns;  // the read-back (it waits for the drawing of the image) and hash
};
std::mutex s_swaps_lock;
std::vector<Swap> s_swaps;
const GlPlatformOps* s_sdl_ops;
std::vector<uint32_t> s_pixels(size_t(kMaxWindowW) * kMaxWindowH);
int s_window_w = 320, s_window_h = 240;

// The pixels come straight to memory whatever the renderer left bound: no pack buffer, tight rows. A read that fails
// is counted and hashes as a fresh image of its own, never as the one before.
std::atomic<uint64_t> s_failed_reads{0};
void hashing_swap(void* window) {
    using GetIntegerv = void (*)(unsigned, int*);
    using Bind = void (*)(unsigned, unsigned);
    using PixelStorei = void (*)(unsigned, int);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    using GetError = unsigned (*)();
    static const auto get = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
    static const auto bind = reinterpret_cast<Bind>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    static const auto bind_buffer = reinterpret_cast<Bind>(SDL_GL_GetProcAddress("glBindBuffer"));
    static const auto store = reinterpret_cast<PixelStorei>(SDL_GL_GetProcAddress("glPixelStorei"));
    static const auto read = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    static const auto error = reinterpret_cast<GetError>(SDL_GL_GetProcAddress("glGetError"));
    constexpr unsigned kReadFramebuffer = 0x8CA8, kPackBuffer = 0x88EB, kPackRowLength = 0x0D02,
                       kPackSkipRows = 0x0D03, kPackSkipPixels = 0x0D04, kPackAlignment = 0x0D05;
    int was_fbo = 0, was_buffer = 0, was_row = 0, was_rows = 0, was_pixels = 0, was_align = 0;
    get(0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &was_fbo);
    get(0x88ED /* GL_PIXEL_PACK_BUFFER_BINDING */, &was_buffer);
    get(kPackRowLength, &was_row), get(kPackSkipRows, &was_rows), get(kPackSkipPixels, &was_pixels);
    get(kPackAlignment, &was_align);
    bind(kReadFramebuffer, 0);
    bind_buffer(kPackBuffer, 0);
    store(kPackRowLength, 0), store(kPackSkipRows, 0), store(kPackSkipPixels, 0), store(kPackAlignment, 4);
    while (error() != 0) {
    }
    {
        const auto start = Clock::now();
        std::lock_guard<std::mutex> lock(s_swaps_lock);
        read(0, 0, s_window_w, s_window_h, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, s_pixels.data());
        uint64_t hash = XXH3_64bits(s_pixels.data(), size_t(s_window_w) * s_window_h * sizeof(uint32_t));
        if (error() != 0) hash = ~uint64_t(s_failed_reads.fetch_add(1));
        const auto done = Clock::now();
        s_swaps.push_back({done, hash, uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(done - start).count())});
    }
    store(kPackRowLength, was_row), store(kPackSkipRows, was_rows), store(kPackSkipPixels, was_pixels);
    store(kPackAlignment, was_align);
    bind_buffer(kPackBuffer, unsigned(was_buffer));
    bind(kReadFramebuffer, unsigned(was_fbo));
    s_sdl_ops->swap_window(window);
}

const GlPlatformOps* hashing_platform() {
    static GlPlatformOps ops = [] {
        s_sdl_ops = psx_sdl_gl_platform();
        GlPlatformOps o = *s_sdl_ops;
        o.swap_window = hashing_swap;
        return o;
    }();
    return &ops;
}

// The window lives until the process ends: SDL's X11 driver does not come back after its video subsystem is shut down
// and started again.
SDL_Window* bench_window() {
    static SDL_Window* window = [] {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return static_cast<SDL_Window*>(nullptr);
        psx_sdl_gl_core_attributes();
        return SDL_CreateWindow("framegen_bench", 0, 0, kMaxWindowW, kMaxWindowH, SDL_WINDOW_OPENGL);
    }();
    return window;
}

// ---- the guest: one frame drawn into the back buffer at row y0 ----

uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

// The drawing area on the back buffer, a background, a fixed box, a white triangle one pixel further right each frame
// and a red projected triangle (texture page at 640, 0) half a pixel further down each frame. The benchmark's 180
// frames stay inside the picture (a jump back would leave nothing to move in between).
void draw_guest_frame(int f, bool projective) {
    const int y0 = f % 2 ? 256 : 0;
    const int m = f;
    const uint32_t words[] = {0xE3000000u | uint32_t(y0) << 10, 0xE4000000u | uint32_t(y0 + 239) << 10 | 319u,
                              0xE5000000u,
                              0x02402010u, xy(0, y0), xy(320, 240),
                              0x60403020u, xy(0, y0), xy(320, 240),
                              0x2000C0F0u, xy(200, y0 + 150), xy(260, y0 + 150), xy(230, y0 + 200),
                              0x20F0F0F0u, xy(20 + m, y0 + 20), xy(60 + m, y0 + 20), xy(21 + m, y0 + 220)};
    for (uint32_t w : words) gpu_write_gp0(w);
    if (!projective) return;
    const double pos[3][2] = {{230.0, y0 + 10.0 + m * 0.5}, {290.0, y0 + 10.0 + m * 0.5}, {231.0, y0 + 60.0 + m * 0.5}};
    const double uv[3][2] = {{0, 0}, {60, 0}, {0, 60}};
    double v[24];
    for (int k = 0; k < 3; k++) {
        const double values[8] = {pos[k][0], pos[k][1], 1, uv[k][0], uv[k][1], 1, 1, 1};
        std::memcpy(v + 8 * k, values, sizeof values);
    }
    gl_renderer_draw_projected_triangle(v, 10 | 2 << 7, 0, 0, 1, -1, 1);
}

struct Figures {
    double seconds = 0;
    uint64_t real = 0, generated = 0, swaps = 0, distinct = 0, changes = 0;
    uint64_t scanned_changes = 0;  // 60 Hz scan-out instants that showed another image than the instant before
    double read_ms = 0;            // mean read-back and hash per swap
};

// Plays the guest on the wall clock for warm-up plus measured span and counts what the window showed in the span. A
// vblank that comes late moves the ones after it (the guest never catches up in a burst of vblanks); the measured span
// starts on a fresh vblank grid.
Figures play(bool projective) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kDisplayHz));
    const int warm_vblanks = int(kWarmupSeconds * kDisplayHz), measured_vblanks = int(kMeasureSeconds * kDisplayHz);
    Figures out;
    uint64_t gen0 = 0, real0 = 0;
    Clock::time_point t0, t1;
    size_t first_swap = 0;
    auto next = Clock::now();
    for (int vblank = 0; vblank < warm_vblanks + measured_vblanks; vblank++) {
        if (vblank == warm_vblanks) {
            gl_renderer_frame_gen_counts(&gen0, &real0);
            t0 = next = Clock::now();
            std::lock_guard<std::mutex> lock(s_swaps_lock);
            first_swap = s_swaps.size();
        }
        // The guest flips every second vblank: a new frame into the back buffer, shown for two vblanks.
        const int f = vblank / 2;
        if (vblank % 2 == 0) draw_guest_frame(f, projective);
        gl_renderer_present_vram(0, f % 2 ? 256 : 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
        SDL_PumpEvents();
        next += period;
        if (Clock::now() > next + period) next = Clock::now();
        std::this_thread::sleep_until(next);
    }
    uint64_t gen1 = 0, real1 = 0;
    gl_renderer_frame_gen_counts(&gen1, &real1);
    t1 = Clock::now();
    out.seconds = std::chrono::duration<double>(t1 - t0).count();
    out.real = real1 - real0;
    out.generated = gen1 - gen0;
    std::lock_guard<std::mutex> lock(s_swaps_lock);
    std::set<uint64_t> seen;
    for (size_t i = first_swap; i < s_swaps.size() && s_swaps[i].at <= t1; i++) {
        out.swaps++;
        out.read_ms += s_swaps[i].read_ns / 1e6;
        seen.insert(s_swaps[i].hash);
        if (i == 0 || s_swaps[i].hash != s_swaps[i - 1].hash) out.changes++;
    }
    out.distinct = seen.size();
    if (out.swaps) out.read_ms /= double(out.swaps);
    // What a display scanning out at 60 Hz would have shown: the newest image swapped in before each instant.
    size_t shown = first_swap > 0 ? first_swap - 1 : 0;
    uint64_t previous = 0;
    bool any = false;
    for (auto at = t0; at <= t1; at += period) {
        while (shown + 1 < s_swaps.size() && s_swaps[shown + 1].at <= at) shown++;
        if (shown >= s_swaps.size() || s_swaps[shown].at > at) continue;
        if (any && s_swaps[shown].hash != previous) out.scanned_changes++;
        previous = s_swaps[shown].hash, any = true;
    }
    return out;
}

void BM_framegen_distinct_presents(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    SDL_Window* window = display && *display ? bench_window() : nullptr;
    if (!window) {
        state.SkipWithError("no X display for an SDL window (run under xvfb-run)");
        return;
    }
    const int present_thread = int(state.range(0));
    s_window_w = 320 * int(state.range(1)), s_window_h = 240 * int(state.range(1));
    SDL_SetWindowSize(window, s_window_w, s_window_h);
    SDL_PumpEvents();
    // The scene carries no geometry-engine sources for the camera fit to work from: plans are forced.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_platform(hashing_platform());
    GL_BACKEND.set_scale(1);
    if (gl_renderer_init_context(window) != 1) {
        state.SkipWithError("no OpenGL context on this display");
        gl_renderer_set_platform(nullptr);
        return;
    }
    gl_renderer_set_present_thread(present_thread, 3);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(kDisplayHz, kGuestVblankHz);
    gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_write_gp1(0);
    Figures fig;
    if (gl_renderer_render_thread_start(2) != 1) {
        state.SkipWithError("the render thread did not start");
    } else {
        gr_refresh_backend();
        const bool projective = gl_renderer_projective_supported() != 0;
        if (projective) {
            const std::vector<uint16_t> red(64 * 64, 0x001F);
            gr_vram_transfer_in(640, 0, 64, 64, red.data());  // the projected triangle's texture page
        }
        for (auto _ : state) fig = play(projective);
        const int swapping_thread = gl_renderer_present_thread_active();
        gl_renderer_render_thread_stop();
        char json[2048] = "";
        gl_renderer_frame_gen_json(json, sizeof json);
        const double real_fps = double(fig.real) / fig.seconds, gen_fps = double(fig.generated) / fig.seconds;
        const double distinct_fps = double(fig.distinct) / fig.seconds;
        // One distinct image a refresh; half an image a second of slack for where the span's ends fall.
        const bool met = distinct_fps >= kDisplayHz - 0.5;
        std::printf("framegen_bench: %dx%d window, present thread %s, swap interval %d, plans forced (PSX_FRAME_GEN_FORCE=1: the "
                    "scene carries no projection sources)\n"
                    "  %.2f s measured: %.1f real frames/s, %.1f generated frames/s, %llu swaps (%.1f/s), "
                    "%.1f distinct presented images/s, %.1f picture changes/s (%.1f/s on a 60 Hz scan-out); goal >= 60 distinct/s (59.5 for the span's ends) "
                    "met: %s; read-back (waiting for the drawing) and hash %.2f ms a swap, %llu failed reads\n"
                    "  frame generation: {%s}\n",
                    s_window_w, s_window_h, swapping_thread ? "on" : "off", gl_renderer_get_swap_interval(), fig.seconds, real_fps, gen_fps,
                    static_cast<unsigned long long>(fig.swaps), double(fig.swaps) / fig.seconds, distinct_fps,
                    double(fig.changes) / fig.seconds, double(fig.scanned_changes) / fig.seconds, met ? "MET" : "NOT MET",
                    fig.read_ms, static_cast<unsigned long long>(s_failed_reads.load()), json);
        state.counters["real_fps"] = real_fps;
        state.counters["generated_fps"] = gen_fps;
        state.counters["distinct_fps"] = distinct_fps;
        state.counters["scanout_changes_fps"] = double(fig.scanned_changes) / fig.seconds;
        state.counters["goal_met"] = met ? 1 : 0;
        state.counters["present_thread"] = swapping_thread;
        state.counters["window_w"] = s_window_w;
    }
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_shutdown();
    gl_renderer_set_platform(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
    std::lock_guard<std::mutex> lock(s_swaps_lock);
    s_swaps.clear();
}

}  // namespace

// Arguments: present thread off or on; window at 1x or 2x the guest's 320 x 240.
BENCHMARK(BM_framegen_distinct_presents)->ArgsProduct({{0, 1}, {1, 2}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
