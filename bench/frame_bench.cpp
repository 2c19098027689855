// Host time per guest frame of a GPU-heavy workload: the demo disc (demo/: a gradient over the whole screen, a
// textured and lit cube turned by the geometry engine, a line of sprites per text row, every frame through an ordering
// table), booted through the built-in BIOS's CD boot. Each iteration boots the disc and times the frames after its
// first ones: the program as translated code with the software rasterizer (how the executable plays it), the same
// with a GPU backend that draws nothing (everything but the rasterizer), and the program interpreted. Reported: host
// microseconds per guest frame, by the wall clock and by this thread's CPU time (steadier on a shared machine), and the
// speed against the console (guest time over host time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/bench_support.h"
#include "hw/cdrom.h"
#include "hw/gpu.h"
#include "hw/gpu_render.h"
#include "runtime/dispatch.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "tools/psx_run_boot.h"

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

}  // namespace
