// The Vulkan renderer on the fill-heavy guest scene (bench/fill_heavy_scene.h) beside the OpenGL renderer in the same
// run: milliseconds per frame at internal scales 1x and 4x. Vulkan presents into an SDL window on the X display of
// the environment (run the benchmark under xvfb-run on a machine without one; Mesa's lavapipe draws where there is no
// GPU); OpenGL draws on an EGL surfaceless context. Without a display or a Vulkan driver the Vulkan half reports that
// it was skipped.
//
// A Vulkan frame is over when its present is queued, with at most two frames in flight (the renderer waits for the
// older one's fence before it reuses its slot), so over many iterations the time per iteration is the time per frame;
// OpenGL waits for each frame at its swap.
#include <SDL2/SDL.h>

#include <cstdlib>

#include "bench/fill_heavy_scene.h"
#include "host/sdl/psx_sdl.h"
#include "render/gpu_vk_renderer.h"

namespace {

// The window lives until the process ends: SDL's X11 driver does not come back after its video subsystem is shut down
// and started again.
SDL_Window* bench_window() {
    static SDL_Window* window = [] {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? SDL_CreateWindow("vk_bench", 0, 0, 1280, 960, SDL_WINDOW_VULKAN)
                                                      : nullptr;
    }();
    return window;
}

void BM_vk_fill_heavy_frame(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    SDL_Window* window = display && *display ? bench_window() : nullptr;
    if (!window) {
        state.SkipWithError("no X display for an SDL window (run under xvfb-run)");
        return;
    }
    vk_renderer_set_platform(psx_sdl_vk_platform());
    vk_renderer_set_present_mode(0);
    VK_BACKEND.set_scale(int(state.range(0)));
    gr_set_backend_ops(&VK_BACKEND, GR_BACKEND_VULKAN);
    gpu_init();
    if (vk_renderer_init_context(window) != 1) {
        state.SkipWithError("no Vulkan context on this display");
    } else {
        gpu_write_gp1(0x00000000u);
        const std::vector<uint32_t> frame = fill_heavy_scene();
        const auto draw = [&frame] {
            for (uint32_t word : frame) gpu_write_gp0(word);
            vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
        };
        draw();  // the pipelines' first use is not a frame's cost
        for (auto _ : state) draw();
        state.counters["scale"] = double(state.range(0));
    }
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    vk_renderer_shutdown();
    vk_renderer_set_platform(nullptr);
    VK_BACKEND.set_scale(1);
}

}  // namespace

BENCHMARK(BM_vk_fill_heavy_frame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_gl_fill_heavy_frame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
