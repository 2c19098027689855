// Interpreter throughput: guest instructions per host second on a CPU-bound guest program (a bitwise CRC-32 over a
// 1 KiB buffer, restarting forever), run by the executor from guest RAM the way the interpreter loop runs it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/dirty_ram_exec.h"
#include "runtime/exec_services.h"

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

void interp_crc32_loop(benchmark::State& state) {
    std::memcpy(g_psx_ram + (kStart & g_psx_ram_mask), kProgram, sizeof kProgram);
    for (uint32_t i = 0; i < 1024; ++i) g_psx_ram[0x110000 + i] = (uint8_t)(i * 37 + 11);
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    dirty_ram_ld_delay_discard();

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
    state.SetItemsProcessed((int64_t)executed);
    state.counters["guest_cycles_per_s"] =
        benchmark::Counter((double)(psx_get_cycle_count() - cycles_before), benchmark::Counter::kIsRate);
    if (g_unsupported_seen) state.SkipWithError("unsupported instruction");
}
BENCHMARK(interp_crc32_loop);

}  // namespace
