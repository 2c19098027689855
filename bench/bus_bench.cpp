// Guest memory accesses through the bus's slow paths: RAM loads and stores of each width, a scratchpad load, the
// cycle-charged RAM load, and I/O register accesses (interrupt mask, memory control).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "runtime/bus/memory.h"

namespace {

// 256 words spread over the first 64 KiB of a 2 MiB RAM, walked through KSEG0.
constexpr uint32_t kStride = 0x104u;
constexpr uint32_t kAddrMask = 0xFFFCu;

void booted(const benchmark::State&) { bench::boot_bus(); }

void BM_ram_read_word(benchmark::State& state) {
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_read_word(0x80000000u | (a & kAddrMask));
        a += kStride;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ram_read_word)->Setup(booted);

void BM_ram_read_byte(benchmark::State& state) {
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_read_byte(0x80000000u | (a & 0xFFFFu));
        a += kStride + 1;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ram_read_byte)->Setup(booted);

void BM_ram_write_word(benchmark::State& state) {
    uint32_t a = 0x20000u;  // above the kernel pages: no dirty bits, the plain store sequence
    for (auto _ : state) {
        psx_write_word(0x80000000u | (a & 0x3FFFCu), a);
        a += kStride;
    }
}
BENCHMARK(BM_ram_write_word)->Setup(booted);

void BM_ram_write_byte(benchmark::State& state) {
    uint32_t a = 0x20000u;
    for (auto _ : state) {
        psx_write_byte(0x80000000u | (a & 0x3FFFFu), a);
        a += kStride + 1;
    }
}
BENCHMARK(BM_ram_write_byte)->Setup(booted);

void BM_kernel_ram_write_word(benchmark::State& state) {
    uint32_t a = 0;  // kernel pages: dirty-bit test on every store
    for (auto _ : state) {
        psx_write_word(0x80000000u | (a & kAddrMask), a);
        a += kStride;
    }
}
BENCHMARK(BM_kernel_ram_write_word)->Setup(booted);

void BM_scratchpad_read_word(benchmark::State& state) {
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_read_word(0x1F800000u | (a & 0x3FCu));
        a += 4;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_scratchpad_read_word)->Setup(booted);

void BM_cyc_load_word(benchmark::State& state) {
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    uint32_t a = 0, sum = 0;
    for (auto _ : state) {
        sum += psx_cyc_load_word_slow(&cpu, 0x80000000u | (a & kAddrMask), 8, 1u << 4);
        a += kStride;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_cyc_load_word)->Setup(booted);

void BM_io_read_imask(benchmark::State& state) {
    uint32_t sum = 0;
    for (auto _ : state) sum += psx_read_word(0x1F801074u);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_io_read_imask)->Setup(booted);

void BM_io_write_imask(benchmark::State& state) {
    uint32_t v = 0;
    for (auto _ : state) psx_write_word(0x1F801074u, v++ & 0x7FFu);
}
BENCHMARK(BM_io_write_imask)->Setup(booted);

void BM_io_write_mem_ctrl_half(benchmark::State& state) {
    uint32_t v = 0;
    for (auto _ : state) psx_write_half(0x1F801012u, v++);
}
BENCHMARK(BM_io_write_mem_ctrl_half)->Setup(booted);

}  // namespace
