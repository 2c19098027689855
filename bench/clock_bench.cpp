// Cost of the clock operations that sit on every block of generated code: the inline block charge (no deadline
// reached), the runtime's batched charge, and a RAM span read on the fast path.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/exec/psx_gen_helpers.h"

namespace {

// A clock whose deadline is out of reach, so every charge stays on its fast path.
struct FarDeadline {
    FarDeadline() {
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = ~0ull;
    }
    ~FarDeadline() { psx_cycles_reset_for_boot(); }
};

void BM_psx_cpu_charge_fast_path(benchmark::State& state) {
    FarDeadline clock;
    uint32_t cost = 13;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cost);
        psx_cpu_charge(cost);
    }
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_psx_cpu_charge_fast_path);

void BM_psx_cpu_charge_scaled(benchmark::State& state) {
    FarDeadline clock;
    psx_guest_cycle_scale_set(3);
    uint32_t cost = 13;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cost);
        psx_cpu_charge(cost);
    }
    psx_guest_cycle_scale_set(1);
}
BENCHMARK(BM_psx_cpu_charge_scaled);

void BM_psx_cyc_charge(benchmark::State& state) {
    FarDeadline clock;
    uint32_t cost = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cost);
        psx_cyc_charge(cost);
    }
}
BENCHMARK(BM_psx_cyc_charge);

void BM_psx_native_span_word_ram(benchmark::State& state) {
    std::vector<uint8_t> ram(0x200000, 0xA5);
    uint8_t* saved_ram = g_psx_ram;
    uint32_t saved_mask = g_psx_ram_mask;
    g_psx_ram = ram.data();
    g_psx_ram_mask = 0x1FFFFF;
    CPUState cpu{};
    uint32_t address = 0x80010000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(psx_native_span_word(&cpu, address));
        address = 0x80000000u | ((address + 4) & 0x1FFFFCu);
    }
    g_psx_ram = saved_ram;
    g_psx_ram_mask = saved_mask;
}
BENCHMARK(BM_psx_native_span_word_ram);

}  // namespace
