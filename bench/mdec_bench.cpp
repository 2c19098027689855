// Movie decoding speed: a 320x240 frame (300 macroblocks) fed as one decode command and read back, in 15-bit and
// 24-bit output. Items are macroblocks; a movie at 15 frames per second needs 4,500 a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hw/mdec/mdec.h"

namespace {

constexpr uint32_t kMacroblocks = 300;

void send_table(uint32_t command, const std::vector<uint16_t>& halfwords) {
    std::vector<uint32_t> words{command};
    for (size_t i = 0; i < halfwords.size(); i += 2) words.push_back(halfwords[i] | uint32_t(halfwords[i + 1]) << 16);
    mdec_dma_write_words(words.data(), uint32_t(words.size()));
}

// The usual IDCT matrix and a quantisation ramp, as a game uploads them.
void upload_tables() {
    std::vector<uint16_t> scale;
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            const double a = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
            scale.push_back(uint16_t(int32_t(std::floor(32768.0 * a * std::cos((2 * x + 1) * u * M_PI / 16)))));
        }
    std::vector<uint16_t> quant;
    for (int i = 0; i < 64; i++) quant.push_back(uint16_t((2 + i / 2) | (2 + i / 2) << 8));
    send_table(3u << 29, scale);
    send_table(2u << 29 | 1, quant);
}

// A frame of movie-like blocks: a DC value and a few AC coefficients spread over the low frequencies; one block in
// four is flat (DC only), as in smooth areas.
std::vector<uint32_t> frame_command(uint32_t depth) {
    std::vector<uint16_t> h;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t b = 0; b < kMacroblocks * 6; b++) {
        h.push_back(uint16_t(8u << 10 | (next() >> 20 & 0x3FF)));
        const int ac = (b % 4 == 3) ? 0 : 6 + int(next() >> 29);
        for (int i = 0; i < ac; i++) h.push_back(uint16_t((next() >> 30) << 10 | (((next() >> 24) - 128) & 0x3FF)));
        h.push_back(0xFE00);
    }
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<uint32_t> words{1u << 29 | depth << 27 | uint32_t(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    return words;
}

void run(benchmark::State& state, uint32_t depth, uint32_t bytes_per_macroblock) {
    mdec_init();
    upload_tables();
    const std::vector<uint32_t> command = frame_command(depth);
    std::vector<uint32_t> pixels(kMacroblocks * bytes_per_macroblock / 4);
    for (auto _ : state) {
        // As channels 0 and 1 run side by side: the input stops whenever the decoder waits for its output to be read.
        uint32_t fed = 0, got = 0;
        while (fed < command.size() || mdec_dma_read_ready()) {
            const uint32_t took = mdec_dma_write_words(command.data() + fed, uint32_t(command.size() - fed));
            const uint32_t read = mdec_dma_read_words(pixels.data() + got, uint32_t(pixels.size() - got));
            fed += took;
            got += read;
            if (!took && !read) break;
        }
        if (got != pixels.size()) state.SkipWithError("the frame did not decode whole");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMacroblocks);
}

void BM_mdec_frame_15bit(benchmark::State& state) { run(state, 3, 512); }
void BM_mdec_frame_24bit(benchmark::State& state) { run(state, 2, 768); }

BENCHMARK(BM_mdec_frame_15bit);
BENCHMARK(BM_mdec_frame_24bit);

}  // namespace
