// Translated game code against the interpreter on one CPU-bound guest program (bench/guest/bench_workloads.c: the
// shared workloads, round after round), and the same workloads compiled for the host as the physical limit. Each
// iteration boots the built-in BIOS and runs the program both ways, then the workloads natively. Reported: guest
// cycles per host second of each guest path (each by its own clock) and as a multiple of the console, the host figure
// as the translated run's guest cycles over the native time, and the speed ratios by wall time (host_over_* is how
// many times longer a guest path takes than the native workloads). Goal: translated >= 5 G guest cycles per host
// second and >= 10x the interpreter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/ps1_exe_parser.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/exec_services.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "bench/guest/workloads.h"
#include "hw/machine_boot.h"

extern "C" void (*g_openbios_exit_hook)(CPUState* cpu, uint32_t status);

namespace {

constexpr int kRounds = 16;           // as in bench_workloads.c
constexpr double kConsoleHz = 33868800.0;

CPUState g_cpu;
uint32_t g_status;

void leave_at_exit(CPUState*, uint32_t status) {
    g_status = status;
    psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
}

struct Path {
    double seconds = 0;
    double cpu_seconds = 0;  // this thread's CPU time: steadier than wall time on a shared machine
    uint64_t cycles = 0;
    uint64_t interpreted_insns = 0;  // guest instructions the interpreter ran
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using Clock = std::chrono::steady_clock;

// One boot and run of the program; translated when the program's table is registered.
void run_guest(const Vexlan::PS1Executable& exe, const PsxDispatchEntry* table, uint32_t count, Path& path) {
    psx_game_dispatch_register(table, count);
    const std::string error = psx_run_boot(g_cpu, VEXLAN_DEFAULT_BIOS);
    if (!error.empty()) {
        std::fprintf(stderr, "translated_vs_interp: %s\n", error.c_str());
        std::exit(1);
    }
    psx_run_side_load(exe);
    g_status = ~0u;
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_seconds();
    const uint64_t insns0 = g_dirty_ram_insns_run;
    psx_scheduler_run(&g_cpu);
    path.interpreted_insns += g_dirty_ram_insns_run - insns0;
    path.cpu_seconds += thread_cpu_seconds() - c0;
    path.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    path.cycles += psx_cycle_count;
    if (g_status != 0) {
        std::fprintf(stderr, "translated_vs_interp: the guest program exited with %u\n", g_status);
        std::exit(1);
    }
}

void BM_translated_vs_interp(benchmark::State& state) {
    std::string error;
    auto exe = Vexlan::PS1ExeParser::parse_file(VEXLAN_BENCH_WORKLOADS, error);
    if (!exe) {
        state.SkipWithError((std::string(VEXLAN_BENCH_WORKLOADS) + ": " + error).c_str());
        return;
    }
    uint32_t count = 0;
    const PsxDispatchEntry* table = psx_game_dispatch_table(&count);  // registered by the translated unit
    if (!table) {
        state.SkipWithError("the translated program's table is not registered");
        return;
    }
    g_openbios_exit_hook = leave_at_exit;
    Path translated, interpreted, host;
    for (auto _ : state) {
        run_guest(*exe, table, count, translated);
        run_guest(*exe, nullptr, 0, interpreted);
        const auto t0 = Clock::now();
        for (int round = 0; round < kRounds; ++round) {
            uint32_t sum = workload_crc32() ^ workload_sort() ^ workload_bytes();
            benchmark::DoNotOptimize(sum);
        }
        host.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    g_openbios_exit_hook = nullptr;
    psx_game_dispatch_register(table, count);
    const double t_rate = translated.cycles / translated.seconds, i_rate = interpreted.cycles / interpreted.seconds;
    state.counters["translated_Gcycles_per_s"] = t_rate / 1e9;
    state.counters["interp_Gcycles_per_s"] = i_rate / 1e9;
    state.counters["translated_Gcycles_per_cpu_s"] = translated.cycles / translated.cpu_seconds / 1e9;
    state.counters["translated_over_interp_cpu"] = interpreted.cpu_seconds / translated.cpu_seconds;
    state.counters["host_Gcycles_per_s"] = translated.cycles / host.seconds / 1e9;
    state.counters["translated_x_realtime"] = t_rate / kConsoleHz;
    state.counters["interp_x_realtime"] = i_rate / kConsoleHz;
    state.counters["translated_over_interp"] = interpreted.seconds / translated.seconds;
    state.counters["host_over_translated"] = translated.seconds / host.seconds;
    state.counters["host_over_interp"] = interpreted.seconds / host.seconds;
    state.counters["translated_Mcycles_per_run"] = double(translated.cycles) / state.iterations() / 1e6;
    state.counters["interp_Mcycles_per_run"] = double(interpreted.cycles) / state.iterations() / 1e6;
    // The program's guest instructions per run (the interpreter counts them; the BIOS code both paths share is
    // left out): callgrind's instruction count of BM_translated_profile over iterations x this is host instructions
    // per guest instruction.
    state.counters["guest_Minsns_per_run"] = double(interpreted.interpreted_insns) / state.iterations() / 1e6;
}
BENCHMARK(BM_translated_vs_interp)->Unit(benchmark::kMillisecond)->Iterations(5);

// The translated path alone, run long enough to profile and to compare changes to generated code.
void BM_translated_only(benchmark::State& state) {
    std::string error;
    auto exe = Vexlan::PS1ExeParser::parse_file(VEXLAN_BENCH_WORKLOADS, error);
    uint32_t count = 0;
    const PsxDispatchEntry* table = psx_game_dispatch_table(&count);
    if (!exe || !table) {
        state.SkipWithError("the workloads program or its translated table is missing");
        return;
    }
    g_openbios_exit_hook = leave_at_exit;
    Path translated;
    for (auto _ : state) run_guest(*exe, table, count, translated);
    g_openbios_exit_hook = nullptr;
    state.counters["translated_Gcycles_per_s"] = translated.cycles / translated.seconds / 1e9;
    state.counters["translated_Gcycles_per_cpu_s"] = translated.cycles / translated.cpu_seconds / 1e9;
}
BENCHMARK(BM_translated_only)->Unit(benchmark::kMillisecond)->Iterations(200);

// A few translated runs for callgrind: run with --toggle-collect=psx_scheduler_run and divide the instructions by
// iterations x guest_insns_per_run (BM_translated_vs_interp) for host instructions per guest instruction.
void BM_translated_profile(benchmark::State& state) { BM_translated_only(state); }
BENCHMARK(BM_translated_profile)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
