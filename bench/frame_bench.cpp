// Host time per guest frame of a GPU-heavy workload: the demo disc (demo/: a gradient over the whole screen, a
// textured and lit cube turned by the geometry engine, a line of sprites per text row, every frame through an ordering
// table), booted through the built-in BIOS's CD boot. Each iteration boots the disc and times the frames after its
// first ones: the program as translated code with the software rasterizer (how the executable plays it), the same
// with a GPU backend that draws nothing (everything but the rasterizer), and the program interpreted. Reported: host
// microseconds per guest frame, by the wall clock and by this thread's CPU time (steadier on a shared machine), and the
// speed against the console (guest time over host time).
//
// A second benchmark times the frontend's own share of a frame: the per-vblank host work (events, pads, audio, the
// cadence, and the present of the software renderer's picture into a window) of a whole session playing the same
// disc, on SDL's dummy video driver so no display is needed. The pacer's waits are not host work: the session runs on
// a clock whose sleeps pass at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "host/host_deadline.h"
#include "host/host_globals.h"
#include "host/host_session.h"
#include "host/host_startup.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "hw/machine_boot.h"

namespace {

constexpr uint32_t kWarmFrames = 60;   // the boot and the program's first frames (uploads, the card check)
constexpr uint32_t kTimedFrames = 300;

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timing {
    uint32_t frames = 0;
    Clock::time_point start, end;
    double start_cpu = 0, end_cpu = 0;
    uint64_t start_cycles = 0, end_cycles = 0;
};

CPUState g_cpu;
Timing g_timing;

void on_vblank() {
    const uint32_t frame = ++g_timing.frames;
    if (frame == kWarmFrames) {
        g_timing.start = Clock::now();
        g_timing.start_cpu = thread_cpu_seconds();
        g_timing.start_cycles = psx_cycle_count;
    } else if (frame == kWarmFrames + kTimedFrames) {
        g_timing.end = Clock::now();
        g_timing.end_cpu = thread_cpu_seconds();
        g_timing.end_cycles = psx_cycle_count;
        psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
    }
}

enum Mode { kTranslated, kTranslatedNoDraw, kInterpreted };

void BM_demo_disc_frames(benchmark::State& state) {
    const Mode mode = Mode(state.range(0));
    uint32_t count = 0;
    const PsxDispatchEntry* table = psx_game_dispatch_table(&count);  // registered by the demo's translated unit
    if (!table) {
        state.SkipWithError("the demo's translated code is not linked");
        return;
    }
    double seconds = 0, cpu_seconds = 0, guest_seconds = 0;
    {
        bench::QuietStderr quiet;
        for (auto _ : state) {
            const std::string error = psx_run_boot(g_cpu, VEXLAN_DEFAULT_BIOS);
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
            psx_game_dispatch_register(mode == kInterpreted ? nullptr : table, mode == kInterpreted ? 0 : count);
            gr_set_backend_ops(mode == kTranslatedNoDraw ? bench::gpu_no_draw_backend() : nullptr,
                               GR_BACKEND_SOFTWARE);
            cdrom_init(VEXLAN_DEMO_DISC);
            g_timing = Timing{};
            gpu_set_vblank_callback(on_vblank);
            psx_scheduler_run(&g_cpu);
            gpu_set_vblank_callback(nullptr);
            const double run = std::chrono::duration<double>(g_timing.end - g_timing.start).count();
            state.SetIterationTime(run);
            seconds += run;
            cpu_seconds += g_timing.end_cpu - g_timing.start_cpu;
            guest_seconds += double(g_timing.end_cycles - g_timing.start_cycles) / PSX_CPU_HZ;
        }
    }
    psx_game_dispatch_register(table, count);
    gr_set_backend_ops(nullptr, GR_BACKEND_SOFTWARE);
    const double frames = double(state.iterations()) * kTimedFrames;
    state.counters["host_us_per_frame"] = frames > 0 ? seconds / frames * 1e6 : 0;
    state.counters["host_cpu_us_per_frame"] = frames > 0 ? cpu_seconds / frames * 1e6 : 0;
    state.counters["x_realtime"] = seconds > 0 ? guest_seconds / seconds : 0;
}
BENCHMARK(BM_demo_disc_frames)
    ->ArgName("mode")
    ->Arg(kTranslated)
    ->Arg(kTranslatedNoDraw)
    ->Arg(kInterpreted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The frontend's vblank work. The session's own vblank callback is swapped, from a frame hook on its first frame,
// for one that times it.
struct VblankTiming {
    uint32_t frames = 0, timed = 0;
    double seconds = 0, cpu_seconds = 0, worst = 0;
};
VblankTiming g_vblank;

// 1 MHz; time passes only by sleeping and, a little, by reading the counter, so a spin ends after a few reads.
uint64_t s_virtual_ticks = 1;
uint64_t virtual_counter() { return s_virtual_ticks += 16; }
uint64_t virtual_frequency() { return 1000000; }
void virtual_sleep(uint32_t micros) { s_virtual_ticks += micros; }

void timed_vblank() {
    const bool timed = ++g_vblank.frames > kWarmFrames;
    const Clock::time_point start = Clock::now();
    const double start_cpu = thread_cpu_seconds();
    sdl_vblank_present();
    if (!timed) return;
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    g_vblank.timed++;
    g_vblank.seconds += run;
    g_vblank.cpu_seconds += thread_cpu_seconds() - start_cpu;
    if (run > g_vblank.worst) g_vblank.worst = run;
}

void time_vblanks_from_the_next_frame() { gpu_set_vblank_callback(timed_vblank); }

void BM_frontend_vblank(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("PSX_MAX_FRAMES", std::to_string(kWarmFrames + kTimedFrames + 1).c_str(), 1);
    const PsxHostClock clock{virtual_counter, virtual_frequency, virtual_sleep};
    psx_host_clock_set(&clock);
    const std::filesystem::path dir = bench::temp_dir("frontend_vblank");
    double seconds = 0, cpu_seconds = 0, worst = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        HostStartupState st;
        st.exe_dir = st.writable_dir = dir.string();
        st.cmd.bios_given = true;
        st.cmd.bios_path = VEXLAN_DEFAULT_BIOS;
        st.cmd.has_disc = true;
        st.cmd.disc_path = VEXLAN_DEMO_DISC;
        st.players[0].device = "keyboard";
        st.debug_port = 0;
        st.video.renderer = GR_BACKEND_SOFTWARE;
        st.video.vsync = 0;
        g_headless = 0;
        g_vblank = VblankTiming{};
        mod_clear_frame_hooks();
        mod_register_frame_hook(time_vblanks_from_the_next_frame);
        int status = 0;
        {
            bench::QuietStderr quiet;
            status = psx_session_main(st);
        }
        mod_clear_frame_hooks();
        if (status != 0 || g_vblank.timed == 0) {
            state.SkipWithError("the session did not run its frames");
            break;
        }
        state.SetIterationTime(g_vblank.seconds);
        seconds += g_vblank.seconds;
        cpu_seconds += g_vblank.cpu_seconds;
        frames += g_vblank.timed;
        if (g_vblank.worst > worst) worst = g_vblank.worst;
    }
    psx_host_clock_set(nullptr);
    state.counters["host_us_per_frame"] = frames ? seconds / double(frames) * 1e6 : 0;
    state.counters["host_cpu_us_per_frame"] = frames ? cpu_seconds / double(frames) * 1e6 : 0;
    state.counters["worst_frame_us"] = worst * 1e6;
}
BENCHMARK(BM_frontend_vblank)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
