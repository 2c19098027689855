// Machine snapshots of a 2 MiB machine with 1 MiB VRAM: raw capture into a reused buffer, and a compressed save plus
// load with mostly-zero RAM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "runtime/bus/memory.h"
#include "runtime/snapshot/boot_state.h"

static void BM_capture_raw(benchmark::State& state) {
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    uint8_t* data = nullptr;
    size_t capacity = 0, length = 0;
    for (auto _ : state) benchmark::DoNotOptimize(boot_state_capture_raw(&cpu, 1, 2, &data, &capacity, &length));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
    std::free(data);
}
BENCHMARK(BM_capture_raw)->Unit(benchmark::kMillisecond);

static void BM_save_and_load_compressed(benchmark::State& state) {
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    std::memset(g_psx_ram, 0, g_psx_ram_size);
    std::memcpy(g_psx_ram + 0x10000, "some code and data", 18);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t length = 0;
        boot_state_save_buffer(&cpu, 1, 2, &data, &length);
        boot_state_load_buffer_quiet(data, length, 1, 2, &cpu);
        std::free(data);
    }
}
BENCHMARK(BM_save_and_load_compressed)->Unit(benchmark::kMillisecond);
