// The GPU's port hot paths: the CPU-to-VRAM pixel stream, a stream of environment and fill commands, a stream of
// flat triangles through the dispatch layer to the software rasterizer, GPUSTAT polls, the vblank tick and the
// register snapshot written every rollback frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"

namespace {

void fresh(const benchmark::State&) {
    gr_set_backend(0);
    gpu_init();
}

// A 256 x 256 upload: 32,768 data words plus the 3-word command.
void BM_gp0_cpu_to_vram_upload(benchmark::State& state) {
    uint32_t pixels = 0;
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(0x00000000u);
        gpu_write_gp0(0x01000100u);
        for (int i = 0; i < 256 * 256 / 2; ++i) gpu_write_gp0(++pixels);
    }
    state.SetItemsProcessed(state.iterations() * (256 * 256 / 2 + 3));
}
BENCHMARK(BM_gp0_cpu_to_vram_upload)->Setup(fresh);

// Environment commands and a small fill, as a frame's set-up sends them.
void BM_gp0_environment_stream(benchmark::State& state) {
    const uint32_t words[] = {0xE1000205u, 0xE2000000u, 0xE3000000u, 0xE4077D3Fu, 0xE5000000u,
                              0xE6000000u, 0x02000000u, 0x00000000u, 0x00100010u};
    for (auto _ : state)
        for (uint32_t w : words) gpu_write_gp0(w);
    state.SetItemsProcessed(state.iterations() * int64_t(sizeof words / sizeof words[0]));
}
BENCHMARK(BM_gp0_environment_stream)->Setup(fresh);

// Small flat triangles (about 50 pixels each) inside a 320 x 240 drawing area.
void BM_gp0_flat_triangles(benchmark::State& state) {
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    uint32_t k = 0;
    for (auto _ : state) {
        const uint32_t x = (k * 37) % 300, y = (k * 53) % 220;
        gpu_write_gp0(0x20000000u | (k & 0xFFFFFF));
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(y << 16 | (x + 10));
        gpu_write_gp0((y + 10) << 16 | x);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_gp0_flat_triangles)->Setup(fresh);

void BM_gpustat_read(benchmark::State& state) {
    uint32_t sum = 0;
    for (auto _ : state) sum += gpu_read_gpustat();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_gpustat_read)->Setup(fresh);

void BM_vblank_tick(benchmark::State& state) {
    for (auto _ : state) gpu_vblank_tick();
}
BENCHMARK(BM_vblank_tick)->Setup(fresh);

void BM_register_snapshot_write(benchmark::State& state) {
    std::vector<uint8_t> image(gpu_snapshot_bytes());
    for (auto _ : state) {
        gpu_snapshot_write(image.data());
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_register_snapshot_write)->Setup(fresh);

void BM_register_snapshot_read(benchmark::State& state) {
    std::vector<uint8_t> image(gpu_snapshot_bytes());
    gpu_snapshot_write(image.data());
    for (auto _ : state) benchmark::DoNotOptimize(gpu_snapshot_read(image.data(), uint32_t(image.size())));
}
BENCHMARK(BM_register_snapshot_read)->Setup(fresh);

}  // namespace
