// Interpreter throughput on a CPU-bound guest program (a bitwise CRC-32 over a 1 KiB buffer, restarting forever):
// the executor alone stepping through guest RAM, and the interpreter loop (dirty_ram_dispatch) running it the way the
// dispatcher does, one instruction-guard yield (a million instructions) per call. The figure that counts is
// guest_cycles_per_s of the loop: 20x the console is 677.4 M guest cycles per host second (x_real_time 20).
// interp_over_native is the loop's host time over that of the same CRC-32 compiled for the host, round for round.
// Host instructions per guest instruction: run one benchmark under callgrind and divide the instructions collected
// inside the interpreter by guest_insns, e.g.
//   valgrind --tool=callgrind --toggle-collect=dirty_ram_dispatch interp_bench --benchmark_filter=dispatch
// (the loop benchmark: --toggle-collect=exec_one_fetched). The interpreter's exact path (PSX_INTERP_EXACT=1)
// is measured the same way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "runtime/cpu/gte/pgxp.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/exec_services.h"

namespace {

constexpr uint32_t kStart = 0x80100000u;
constexpr uint32_t kProgram[] = {
    0x3C048011u,  // lui   a0, 0x8011        # buffer
    0x24050400u,  // addiu a1, zero, 1024
    0x3C0BEDB8u,  // lui   t3, 0xEDB8
    0x356B8320u,  // ori   t3, t3, 0x8320   # CRC-32 polynomial
    0x2402FFFFu,  // addiu v0, zero, -1
    0x90880000u,  // lbu   t0, 0(a0)         # byte loop
    0x24840001u,  // addiu a0, a0, 1
    0x00481026u,  // xor   v0, v0, t0
    0x24090008u,  // addiu t1, zero, 8
    0x304A0001u,  // andi  t2, v0, 1         # bit loop
    0x000A5023u,  // subu  t2, zero, t2
    0x00021042u,  // srl   v0, v0, 1
    0x014B5024u,  // and   t2, t2, t3
    0x2529FFFFu,  // addiu t1, t1, -1
    0x1520FFFAu,  // bne   t1, zero, bit loop
    0x004A1026u,  // xor   v0, v0, t2        # delay slot
    0x24A5FFFFu,  // addiu a1, a1, -1
    0x14A0FFF3u,  // bne   a1, zero, byte loop
    0x00000000u,  // nop
    0xAC820000u,  // sw    v0, 0(a0)
    0x08040000u,  // j     start
    0x00000000u,  // nop
};

constexpr double kConsoleHz = 33868800.0;
constexpr uint64_t kInsnsPerRound = 5 + 1024 * (4 + 8 * 7 + 3) + 3;  // one pass of the program over the buffer

// The program's work compiled for the host: the same bitwise CRC-32 over the same buffer, stored after it.
__attribute__((noinline)) void native_crc32(uint8_t* buffer) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 1024; ++i) {
        crc ^= buffer[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((0u - (crc & 1u)) & 0xEDB88320u);
    }
    std::memcpy(buffer + 1024, &crc, 4);
    benchmark::ClobberMemory();
}

// The ratio to native: the host seconds the same number of rounds take natively against the interpreter's.
void report_native(benchmark::State& state, uint64_t insns, uint64_t cycles, double interp_seconds) {
    const uint64_t rounds = insns / kInsnsPerRound;
    if (rounds == 0 || interp_seconds <= 0) return;
    static uint8_t buffer[1028];
    for (uint32_t i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(i * 37 + 11);
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t round = 0; round < rounds; ++round) native_crc32(buffer);
    const double native_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["native_guest_cycles_per_s"] = (double)cycles / native_seconds;
    state.counters["interp_over_native"] = interp_seconds / native_seconds;
}

// Guest cycles per host second, the same as a multiple of the console, and the totals callgrind figures divide by.
void report(benchmark::State& state, uint64_t insns, uint64_t cycles) {
    state.SetItemsProcessed((int64_t)insns);
    state.counters["guest_cycles_per_s"] = benchmark::Counter((double)cycles, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter((double)cycles / kConsoleHz, benchmark::Counter::kIsRate);
    state.counters["guest_insns"] = (double)insns;
}

void load_program(CPUState& cpu) {
    std::memcpy(g_psx_ram + (kStart & g_psx_ram_mask), kProgram, sizeof kProgram);
    for (uint32_t i = 0; i < 1024; ++i) g_psx_ram[0x110000 + i] = (uint8_t)(i * 37 + 11);
    cpu = CPUState{};
    cpu.load_delay_reg = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    dirty_ram_ld_delay_discard();
}

void interp_crc32_loop(benchmark::State& state) {
    CPUState cpu;
    load_program(cpu);

    constexpr int kBatch = 1 << 16;
    uint32_t x = kStart;
    uint64_t executed = 0;
    const uint64_t cycles_before = psx_get_cycle_count();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            uint32_t word;
            std::memcpy(&word, g_psx_ram + (x & g_psx_ram_mask), 4);
            uint32_t next;
            x = exec_one_fetched(&cpu, x, word, &next) ? cpu.pc : next;
        }
        executed += kBatch;
    }
    report(state, executed, psx_get_cycle_count() - cycles_before);
    if (g_unsupported_seen) state.SkipWithError("unsupported instruction");
}
BENCHMARK(interp_crc32_loop);

void interp_dispatch_crc32(benchmark::State& state) {
    CPUState cpu;
    load_program(cpu);
    uint32_t pc = kStart;
    const uint64_t insns_before = g_dirty_ram_insns_run;
    const uint64_t cycles_before = psx_get_cycle_count();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!dirty_ram_dispatch(&cpu, pc, 0) || cpu.pc == 0) {
            state.SkipWithError("the interpreter refused the program");
            break;
        }
        pc = cpu.pc;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t insns = g_dirty_ram_insns_run - insns_before, cycles = psx_get_cycle_count() - cycles_before;
    report(state, insns, cycles);
    report_native(state, insns, cycles, seconds);
}
BENCHMARK(interp_dispatch_crc32)->Unit(benchmark::kMillisecond);

// The same loop while the sub-pixel precision shadows follow every load, store and ALU instruction (arg 1), and with
// their CPU mode's scalar tracking too (arg 2). The figure without them is interp_dispatch_crc32's.
void interp_dispatch_crc32_precision(benchmark::State& state) {
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(state.range(0) == 2);
    if (!pgxp_active()) state.SkipWithError("the precision shadows could not be allocated");
    interp_dispatch_crc32(state);
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
}
BENCHMARK(interp_dispatch_crc32_precision)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
