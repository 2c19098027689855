// Translated game code against the interpreter on one CPU-bound guest program (bench/guest/bench_workloads.c), and
// the same C compiled for the host as the physical limit. The program runs what the benchmark writes to the
// scratchpad before it starts: the shared workloads, round after round (BM_translated_vs_interp), or one code shape
// of bench/guest/shapes.c (BM_shape/<name>: calls, table lookups, byte and halfword memory, multiply/divide, a
// branchy bytecode machine, copies and fills, GTE transforms, BIOS calls), each measured alone.
// Each iteration boots the built-in BIOS and runs the program both ways, then the C natively. Reported: guest
// cycles per host second of each guest path (each by its own clock) and as a multiple of the console, the host figure
// as the translated run's guest cycles over the native time, and the speed ratios by wall time (host_over_* is how
// many times longer a guest path takes than the native C). Goals: interpreter >= 20x real time (>= 5x with the
// sub-pixel precision shadows on), translated >= 150x and within 3x of the host build.
// Host instructions per guest instruction: run one benchmark under callgrind with
// --toggle-collect=psx_scheduler_run and divide by the runs times guest_Minsns_per_run (the program's own
// instructions: the BIOS code both paths share is left out of that count).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/ps1_exe_parser.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/exec_services.h"
#include "runtime/psx_cycles.h"
#include "runtime/scheduler.h"
#include "bench/guest/shapes.h"
#include "bench/guest/workloads.h"
#include "hw/machine_boot.h"

extern "C" void (*g_openbios_exit_hook)(CPUState* cpu, uint32_t status);

namespace {

constexpr int kRounds = 16;  // of the shared workloads
constexpr double kConsoleHz = 33868800.0;
// What the program runs: the scratchpad words it reads at its start, and the one it leaves a shape's result in.
constexpr uint32_t kWorkShape = 0x1F800000u, kWorkRounds = 0x1F800004u, kWorkResult = 0x1F800008u;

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
    uint32_t result = 0;             // the last run's result word
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using Clock = std::chrono::steady_clock;

// The guest program and the table of its translated code (registered by the translated unit); false, with the
// benchmark skipped, when either is missing.
struct Program {
    std::optional<Vexlan::PS1Executable> exe;
    const PsxDispatchEntry* table = nullptr;
    uint32_t count = 0;
};
bool load_program(benchmark::State& state, Program& program) {
    std::string error;
    program.exe = Vexlan::PS1ExeParser::parse_file(VEXLAN_BENCH_WORKLOADS, error);
    if (!program.exe) {
        state.SkipWithError((std::string(VEXLAN_BENCH_WORKLOADS) + ": " + error).c_str());
        return false;
    }
    program.table = psx_game_dispatch_table(&program.count);
    if (!program.table) {
        state.SkipWithError("the translated program's table is not registered");
        return false;
    }
    return true;
}

// One boot and run of the program on the work chosen; translated with the program's table registered.
void run_guest(const Program& program, bool translated, Path& path, uint32_t shape = SHAPE_COUNT,
               uint32_t rounds = kRounds, bool precision = false) {
    psx_game_dispatch_register(translated ? program.table : nullptr, translated ? program.count : 0);
    const std::string error = psx_run_boot(g_cpu, VEXLAN_DEFAULT_BIOS);
    if (!error.empty()) {
        std::fprintf(stderr, "translated_vs_interp: %s\n", error.c_str());
        std::exit(1);
    }
    psx_run_side_load(*program.exe);
    psx_write_word(kWorkShape, shape);
    psx_write_word(kWorkRounds, rounds);
    if (precision) {
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
    }
    g_status = ~0u;
    const uint64_t cycles0 = psx_cycle_count;
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_seconds();
    const uint64_t insns0 = g_dirty_ram_insns_run;
    psx_scheduler_run(&g_cpu);
    path.interpreted_insns += g_dirty_ram_insns_run - insns0;
    path.cpu_seconds += thread_cpu_seconds() - c0;
    path.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    // The shared workloads' figures count the boot too, as they always have; a shape's count only its own run.
    path.cycles += shape == SHAPE_COUNT ? psx_cycle_count : psx_cycle_count - cycles0;
    path.result = psx_read_word(kWorkResult);
    if (precision) {
        if (!pgxp_active()) {
            std::fprintf(stderr, "translated_vs_interp: the precision shadows could not be allocated\n");
            std::exit(1);
        }
        pgxp_set_cpu_mode(0);
        pgxp_set_enabled(0);
    }
    if (g_status != 0) {
        std::fprintf(stderr, "translated_vs_interp: the guest program exited with %u\n", g_status);
        std::exit(1);
    }
}

void BM_translated_vs_interp(benchmark::State& state) {
    Program program;
    if (!load_program(state, program)) return;
    g_openbios_exit_hook = leave_at_exit;
    Path translated, interpreted, host;
    for (auto _ : state) {
        run_guest(program, true, translated);
        run_guest(program, false, interpreted);
        const auto t0 = Clock::now();
        for (int round = 0; round < kRounds; ++round) {
            uint32_t sum = workload_crc32() ^ workload_sort() ^ workload_bytes();
            benchmark::DoNotOptimize(sum);
        }
        host.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    g_openbios_exit_hook = nullptr;
    psx_game_dispatch_register(program.table, program.count);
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
    Program program;
    if (!load_program(state, program)) return;
    g_openbios_exit_hook = leave_at_exit;
    Path translated;
    for (auto _ : state) run_guest(program, true, translated);
    g_openbios_exit_hook = nullptr;
    state.counters["translated_Gcycles_per_s"] = translated.cycles / translated.seconds / 1e9;
    state.counters["translated_Gcycles_per_cpu_s"] = translated.cycles / translated.cpu_seconds / 1e9;
}
BENCHMARK(BM_translated_only)->Unit(benchmark::kMillisecond)->Iterations(200);

// A few translated runs for callgrind: run with --toggle-collect=psx_scheduler_run and divide the instructions by
// iterations x guest_insns_per_run (BM_translated_vs_interp) for host instructions per guest instruction.
void BM_translated_profile(benchmark::State& state) { BM_translated_only(state); }
BENCHMARK(BM_translated_profile)->Unit(benchmark::kMillisecond)->Iterations(4);

// Rounds of each shape per run: some 10 M guest cycles in the interpreter.
constexpr uint32_t kShapeRounds[SHAPE_COUNT] = {900, 440, 450, 300, 72, 230, 1730, 2460};

// One code shape alone: translated, interpreted, interpreted with the precision shadows, and native. The guest paths
// must agree on the result; the shapes whose C the host runs alike (all but the GTE and BIOS ones) must agree with
// the host too. translated_over_interp_cycles is the translated run's guest cycles over the interpreter's (1 when
// both charge alike).
void BM_shape(benchmark::State& state, uint32_t shape) {
    Program program;
    if (!load_program(state, program)) return;
    const uint32_t rounds = kShapeRounds[shape];
    g_openbios_exit_hook = leave_at_exit;
    Path translated, interpreted, precise, host;
    uint32_t host_result = 0;
    for (auto _ : state) {
        run_guest(program, true, translated, shape, rounds);
        run_guest(program, false, interpreted, shape, rounds);
        run_guest(program, false, precise, shape, rounds, true);
        // The host's run is short: repeated until it is long enough to time.
        const auto t0 = Clock::now();
        uint32_t repeats = 0;
        double seconds = 0;
        do {
            host_result = g_shapes[shape].run(rounds);
            benchmark::DoNotOptimize(host_result);
            ++repeats;
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (seconds < 0.02);
        host.seconds += seconds / repeats;
    }
    g_openbios_exit_hook = nullptr;
    psx_game_dispatch_register(program.table, program.count);
    if (translated.result != interpreted.result || precise.result != interpreted.result)
        state.SkipWithError("the translated, interpreted and precise runs disagree on the result");
    else if (g_shapes[shape].guest_matches_host && host_result != interpreted.result)
        state.SkipWithError("the guest and host builds disagree on the result");
    const double runs = double(state.iterations());
    const double t_rate = translated.cycles / translated.cpu_seconds, i_rate = interpreted.cycles / interpreted.cpu_seconds;
    const double guest_insns = double(interpreted.interpreted_insns);
    state.counters["translated_Gcycles_per_s"] = t_rate / 1e9;
    state.counters["translated_x_realtime"] = t_rate / kConsoleHz;
    state.counters["interp_Mcycles_per_s"] = i_rate / 1e6;
    state.counters["interp_x_realtime"] = i_rate / kConsoleHz;
    state.counters["interp_precise_x_realtime"] = precise.cycles / precise.cpu_seconds / kConsoleHz;
    state.counters["host_over_translated"] = translated.cpu_seconds / host.seconds;
    state.counters["host_over_interp"] = interpreted.cpu_seconds / host.seconds;
    state.counters["translated_over_interp_cycles"] = double(translated.cycles) / double(interpreted.cycles);
    state.counters["interp_Mcycles_per_run"] = double(interpreted.cycles) / runs / 1e6;
    state.counters["guest_Minsns_per_run"] = guest_insns / runs / 1e6;
    state.counters["interp_ns_per_guest_insn"] = interpreted.cpu_seconds * 1e9 / guest_insns;
    state.counters["translated_ns_per_guest_insn"] = translated.cpu_seconds * 1e9 / guest_insns;
}

// One path of one shape alone, to profile: translated (arg 0), interpreted (1) or interpreted with the precision
// shadows (2).
void BM_shape_path(benchmark::State& state, uint32_t shape) {
    Program program;
    if (!load_program(state, program)) return;
    const int64_t path = state.range(0);
    g_openbios_exit_hook = leave_at_exit;
    Path run;
    for (auto _ : state)
        run_guest(program, path == 0, run, shape, kShapeRounds[shape], path == 2);
    g_openbios_exit_hook = nullptr;
    psx_game_dispatch_register(program.table, program.count);
    state.counters["x_realtime"] = run.cycles / run.cpu_seconds / kConsoleHz;
}

[[maybe_unused]] const bool g_shapes_registered = [] {
    for (uint32_t shape = 0; shape < SHAPE_COUNT; ++shape) {
        benchmark::RegisterBenchmark((std::string("BM_shape/") + g_shapes[shape].name).c_str(), BM_shape, shape)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("BM_shape_path/") + g_shapes[shape].name).c_str(), BM_shape_path,
                                     shape)
            ->ArgName("path")
            ->DenseRange(0, 2)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }
    return true;
}();

}  // namespace
