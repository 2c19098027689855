// The GP0 executor's own cost: a mixed stream of every polygon kind, lines and rectangles decoded, limited, tested
// against the drawing area and handed to a backend that draws nothing, so the rasterizer's time is left out.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"

namespace {

// One command of each opcode 0x20-0x7F except polylines, with small coordinates that vary per command.
std::vector<uint32_t> mixed_stream() {
    std::vector<uint32_t> words;
    for (uint32_t opcode = 0x20; opcode < 0x80; ++opcode) {
        const int count = gpu_gp0_command_word_count(opcode);
        if (count < 0) continue;
        words.push_back(opcode << 24 | 0x808080);
        for (int i = 1; i < count; ++i) {
            const uint32_t x = (opcode * 7 + uint32_t(i) * 13) % 300, y = (opcode * 3 + uint32_t(i) * 11) % 220;
            words.push_back(y << 16 | x);
        }
    }
    return words;
}

void BM_gp0_executor_mixed_commands(benchmark::State& state) {
    gr_set_backend_ops(bench::gpu_no_draw_backend(), GR_BACKEND_SOFTWARE);
    gpu_init();
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) gpu_write_gp0(w);
    const std::vector<uint32_t> words = mixed_stream();
    for (auto _ : state)
        for (uint32_t w : words) gpu_write_gp0(w);
    state.SetItemsProcessed(state.iterations() * 80);  // commands: 96 opcodes less 16 polylines
    gr_set_backend_ops(nullptr, GR_BACKEND_SOFTWARE);
}
BENCHMARK(BM_gp0_executor_mixed_commands);

}  // namespace
