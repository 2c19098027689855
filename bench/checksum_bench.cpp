// Throughput of the shared checksums over a 1 MiB buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/crc32.h"
#include "base/sha256.h"

static void BM_crc32_1MiB(benchmark::State& state) {
    std::vector<uint8_t> data(1u << 20, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_crc32_1MiB);

static void BM_sha256_1MiB(benchmark::State& state) {
    std::vector<uint8_t> data(1u << 20, 0x5A);
    uint8_t digest[32];
    for (auto _ : state) psx_sha256_compute(data.data(), data.size(), digest);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_sha256_1MiB);
