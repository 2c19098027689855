// The cost of a dispatch miss with a populated shard cache: 1,000 indexed shards whose code is not in RAM. A miss is
// answered from the in-memory index (and then the miss cache); no file is read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "runtime/overlays/overlay_loader.h"

namespace {

constexpr int kShards = 1000;

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Shard files that are never opened: the folder's interface marker says they passed the sweep, and their code is not
// in RAM, so no dispatch ever loads one.
void make_cache(const std::string& root) {
    char tag[128];
    std::snprintf(tag, sizeof tag, "%s/game/gcc/linux-x64/cg18_%08x_gc%08x_f0", root.c_str(),
                  overlay_loader_codegen_hash(), 0u);
    std::filesystem::create_directories(tag);
    put(std::string(tag) + "/.abi_00000023.ok", "");
    for (int i = 0; i < kShards; i++) {
        const uint32_t entry = 0x80100000u + 0x1000u * (uint32_t)i;
        char name[64], manifest[128];
        std::snprintf(name, sizeof name, "/%08X_%08X", entry & 0x1FFFFFFFu, 0x12345678u);
        std::snprintf(manifest, sizeof manifest, "F %08X 12345678\nR %08X 100\n", entry, entry);
        put(std::string(tag) + name + ".so", "not loaded");
        put(std::string(tag) + name + ".ranges", manifest);
    }
}

void setup_once() {
    static const bool done = [] {
        bench::boot_bus(true);
        const std::string root = bench::temp_dir("overlay_bench").string();
        make_cache(root);
        overlay_loader_init(root.c_str(), "game", 0);
        return true;
    }();
    (void)done;
}

// Misses at the entries of indexed functions (their code does not match RAM) and at addresses no function names,
// walking 4,096 addresses so that most are first seen by the index rather than the miss cache.
void BM_overlay_dispatch_miss(benchmark::State& state) {
    setup_once();
    CPUState cpu{};
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t address = 0x80100000u + 0x400u * (i++ & 4095u);
        benchmark::DoNotOptimize(overlay_loader_dispatch(&cpu, address));
    }
    state.counters["indexed_functions"] = overlay_loader_lazy_manifest_count();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_overlay_dispatch_miss);

// The same address again and again: the miss cache's answer.
void BM_overlay_dispatch_repeated_miss(benchmark::State& state) {
    setup_once();
    CPUState cpu{};
    for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(&cpu, 0x80100000u));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_overlay_dispatch_repeated_miss);

}  // namespace
