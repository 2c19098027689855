// Rollback costs on the demo disc (demo/, translated, software rasterizer), booted through the built-in BIOS's CD
// boot: the capture of a frame's snapshot into the rollback ring at the first resumable interrupt check after each
// frame end (as live play stores one), and a rollback: loading a snapshot from the ring, settling the working state
// a load resets, and re-running 8 frames from it. Reported: host milliseconds per capture into a slot written before
// and per rollback (load plus 8 frames), by the wall clock, goals 0.3 ms and 8 ms; and per first capture into a slot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "host/savestate.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "net/netplay_state_digest.h"
#include "net/psx_snapshot_pc.h"
#include "net/rollback/rbe_snap_ring.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/interrupts_deps.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "runtime/snapshot/boot_state.h"
#include "hw/machine_boot.h"

namespace {

constexpr uint32_t kWarmFrames = 60;  // the boot and the program's first frames
constexpr uint32_t kRingSlots = 40;
// Frames whose snapshot is timed. The first kRingSlots fill slots that were never written (the first capture sizes
// and writes every buffer of the ring); live play pays that once, so they are reported apart from the captures into
// reused slots.
constexpr uint32_t kCaptures = kRingSlots + 120;
constexpr uint32_t kRollbacks = 20;
constexpr uint32_t kReplayFrames = 8;
constexpr uint32_t kBios = 1, kEntry = 2;  // the bench's own tags: capture and load only need to agree

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

enum class Want { nothing, capture, load };

struct Run {
    RbeSnapRing* ring = nullptr;
    uint32_t frames = 0;
    Want want = Want::nothing;
    uint32_t captures = 0, rollbacks = 0, replayed = 0;
    uint32_t load_tick = 0;
    double capture_ms = 0, cold_capture_ms = 0, rollback_ms = 0;
    Clock::time_point rollback_start;
};

CPUState g_cpu;
Run g_run;

[[noreturn]] void leave() { psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0); }

void on_vblank() {
    Run& r = g_run;
    r.frames++;
    if (r.want == Want::nothing && r.rollbacks > 0 && ++r.replayed == kReplayFrames) {
        r.rollback_ms += ms_since(r.rollback_start);
        if (r.rollbacks == kRollbacks) leave();
    }
    if (r.frames >= kWarmFrames && r.captures < kCaptures) r.want = Want::capture;
    else if (r.captures == kCaptures && (r.rollbacks == 0 || r.replayed == kReplayFrames)) r.want = Want::load;
    if (r.want != Want::nothing) g_psx_savestate_pending = 1;
}

void poll(CPUState* cpu, uint32_t hint) {
    Run& r = g_run;
    const uint32_t pc = cpu ? psx_snapshot_resume_pc_exact(hint) : 0;
    if (r.want == Want::nothing || !pc) return;
    if (r.want == Want::capture) {
        CPUState copy = *cpu;
        copy.pc = pc;
        const Clock::time_point t = Clock::now();
        netplay_snap_ring_save(r.ring, r.frames, &copy, kBios, kEntry);
        (r.captures < kRingSlots ? r.cold_capture_ms : r.capture_ms) += ms_since(t);
        r.captures++;
        r.load_tick = r.frames;
        r.want = Want::nothing;
        g_psx_savestate_pending = 0;
        return;
    }
    r.want = Want::nothing;
    g_psx_savestate_pending = 0;
    r.rollbacks++;
    r.replayed = 0;
    r.rollback_start = Clock::now();
    if (netplay_snap_ring_load(r.ring, r.load_tick - kReplayFrames, cpu, kBios, kEntry) != 1) leave();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    psx_scheduler_resume_at(cpu->pc);
}

// One boot of the disc with its captures and rollbacks; the wall time of the whole run, or an error.
std::string play_once(double& seconds) {
    std::string error = psx_run_boot(g_cpu, VEXLAN_DEFAULT_BIOS);
    if (!error.empty()) return error;
    gr_set_backend_ops(nullptr, GR_BACKEND_SOFTWARE);
    cdrom_init(VEXLAN_DEMO_DISC);
    g_run = Run{};
    g_run.ring = rbe_snap_ring_create(kRingSlots);
    savestate_set_poll_override(poll);
    gpu_set_vblank_callback(on_vblank);
    const Clock::time_point start = Clock::now();
    psx_scheduler_run(&g_cpu);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gpu_set_vblank_callback(nullptr);
    savestate_set_poll_override(nullptr);
    rbe_snap_ring_destroy(g_run.ring);
    if (g_run.rollbacks < kRollbacks) error = "the run ended before its rollbacks";
    return error;
}

void BM_rollback_demo_disc(benchmark::State& state) {
    uint32_t entries = 0;
    if (!psx_game_dispatch_table(&entries)) {  // registered by the demo's translated unit
        state.SkipWithError("the demo's translated code is not linked");
        return;
    }
    double capture_ms = 0, cold_capture_ms = 0, rollback_ms = 0, captures = 0, rollbacks = 0;
    bench::QuietStderr quiet;
    for (auto _ : state) {
        double seconds = 0;
        const std::string error = play_once(seconds);
        state.SetIterationTime(seconds);
        capture_ms += g_run.capture_ms;
        cold_capture_ms += g_run.cold_capture_ms;
        captures += g_run.captures;
        rollback_ms += g_run.rollback_ms;
        rollbacks += g_run.rollbacks;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    const double runs = double(state.iterations());
    state.counters["capture_ms"] = captures > runs * kRingSlots ? capture_ms / (captures - runs * kRingSlots) : 0;
    const double cold_captures = std::min(captures, runs * kRingSlots);
    state.counters["first_capture_into_slot_ms"] = cold_captures > 0 ? cold_capture_ms / cold_captures : 0;
    state.counters["rollback_8_frames_ms"] = rollbacks > 0 ? rollback_ms / rollbacks : 0;
}
BENCHMARK(BM_rollback_demo_disc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
