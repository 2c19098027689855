// Sound chip rendering: 24 looping voices with reverb, output frames (44,100 Hz stereo samples) per host second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hw/spu/spu.h"
#include "hw/spu/spu_shadow.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr uint32_t kFramesPerRound = 2048;

void reg(uint32_t offset, uint32_t value) { spu_write(kBase + offset, value, 2); }

// 24 voices on looping samples at different pitches, all sent to a reverb with a real-size work area.
void setup(bool reverb, bool shadow) {
    spu_shadow_set_enabled(shadow);
    psx_cycle_count = 0;
    spu_init();
    spu_catch_up();
    reg(0x1A6, 0x1000 / 8);
    for (int b = 0; b < 64; b++)
        for (int i = 0; i < 16; i += 2) {
            const uint8_t lo = i == 0 ? uint8_t(0x10 * (b % 5) + 2) : uint8_t(0x3B * i + 7 * b);
            const uint8_t hi = i == 0 ? uint8_t(b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00) : uint8_t(0x3B * (i + 1) + b);
            reg(0x1A8, lo | hi << 8);
        }
    for (uint32_t v = 0; v < 24; v++) {
        reg(v * 16 + 0x0, 0x0800);
        reg(v * 16 + 0x2, 0x0800);
        reg(v * 16 + 0x4, 0x0400 + v * 0x90);
        reg(v * 16 + 0x6, 0x1000 / 8 + v * 2 * 2);  // staggered starts inside the sample
        reg(v * 16 + 0x8, 0x80FF);
        reg(v * 16 + 0xA, 0x5FC0);
    }
    if (reverb) {
        static const uint16_t kRoom[32] = {  // a medium room: delays, comb and all-pass gains
            0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6, 0x0333,
            0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
            0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
        for (uint32_t i = 0; i < 32; i++) reg(0x1C0 + 2 * i, kRoom[i]);
        reg(0x1A2, 0xE000);
        reg(0x184, 0x3000);
        reg(0x186, 0x3000);
        reg(0x198, 0xFFFF);
        reg(0x19A, 0x00FF);
    }
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, reverb ? 0xC080 : 0xC000);
    reg(0x188, 0xFFFF);
    reg(0x18A, 0x00FF);
}

void run(benchmark::State& state, bool reverb, bool shadow) {
    setup(reverb, shadow);
    int16_t sink[2 * kFramesPerRound];
    for (auto _ : state) {
        psx_cycle_count += uint64_t(kFramesPerRound) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        spu_output_pop(sink, kFramesPerRound);
        benchmark::DoNotOptimize(sink[0]);
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * kFramesPerRound, benchmark::Counter::kIsRate);
}

void BM_spu_24_voices_reverb(benchmark::State& state) { run(state, true, false); }
BENCHMARK(BM_spu_24_voices_reverb);

void BM_spu_24_voices_dry(benchmark::State& state) { run(state, false, false); }
BENCHMARK(BM_spu_24_voices_dry);

void BM_spu_24_voices_reverb_enhanced(benchmark::State& state) { run(state, true, true); }
BENCHMARK(BM_spu_24_voices_reverb_enhanced);

// All voices idle: the per-voice work is skipped.
void BM_spu_idle(benchmark::State& state) {
    spu_shadow_set_enabled(0);
    psx_cycle_count = 0;
    spu_init();
    spu_catch_up();
    reg(0x1AA, 0x8000);
    int16_t sink[2 * kFramesPerRound];
    for (auto _ : state) {
        psx_cycle_count += uint64_t(kFramesPerRound) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        spu_output_pop(sink, kFramesPerRound);
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * kFramesPerRound, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_spu_idle);

}  // namespace
