// Dispatcher throughput: guest functions that hop through a 4,000-entry table (every dispatch a static hit), so the
// time per item is one trip through the trampoline: hooks' null checks, key folding, the binary search, the call.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/exec/dispatch.h"

namespace {

constexpr uint32_t kEntries = 4000, kHopsPerRun = 1000;
std::vector<PsxDispatchEntry> g_table;
uint32_t g_cursor, g_hops_left;

// Every entry runs this: leave the successor in pc, a key far away in the table, until the run is over.
void hop(CPUState* cpu) {
    g_cursor = (g_cursor + 1597) % kEntries;
    cpu->pc = --g_hops_left ? 0x80000000u | g_table[g_cursor].key : 0;
}

void BM_dispatch_static_hit(benchmark::State& state) {
    g_table.clear();
    for (uint32_t i = 0; i < kEntries; i++) g_table.push_back({0x10000u + 16u * i, hop});
    static const PsxBiosImage image = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0, 0, "", "BENCH", 0};
    const PsxBiosBackend backend = {&image, nullptr, nullptr, nullptr, 0,       nullptr,   0,
                                    g_table.data(), kEntries, 0x30000, 0x43D44, 0x1FC0A500};
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    for (auto _ : state) {
        g_hops_left = kHopsPerRun;
        psx_table_dispatch(&backend, &cpu, 0x80000000u | g_table[0].key, 0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kHopsPerRun);
    state.counters["ns_per_dispatch"] = benchmark::Counter(double(state.iterations()) * kHopsPerRun,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_dispatch_static_hit);

// The binary search alone (the path a key takes the first time it is dispatched), over the same table.
void BM_dispatch_table_search(benchmark::State& state) {
    std::vector<PsxDispatchEntry> table;
    for (uint32_t i = 0; i < kEntries; i++) table.push_back({0x10000u + 16u * i, hop});
    static const PsxBiosImage image = {};
    const PsxBiosBackend backend = {&image, nullptr, nullptr, nullptr, 0, nullptr, 0, table.data(), kEntries, 0, 0, 0};
    uint32_t cursor = 0;
    for (auto _ : state) {
        cursor = (cursor + 1597) % kEntries;
        benchmark::DoNotOptimize(psx_dispatch_table_find(&backend, table[cursor].key));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_dispatch_table_search);

}  // namespace
