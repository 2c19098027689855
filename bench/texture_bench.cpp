// Texture replacement on the drawing thread: frames of replacement lookups (match, decode request, acquire, release)
// keep going while a pack of 500 images preloads on its worker pool, and the worst frame time shows whether decoding
// ever blocks a frame. Also the cost of one lookup once everything is decoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "base/png_write.h"
#include "textures/duckstation_texture_pack.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 500;
constexpr int kSide = 128;           // replacement images of 128 x 128 pixels (64 KiB decoded each)
constexpr int kBlock = 16;           // each stands for a 16 x 16-word C16 upload
constexpr int kLookupsPerFrame = 200;

struct Fixture {
    fs::path root;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    std::vector<uint64_t> hashes;

    Fixture() {
        root = bench::temp_dir("texture-bench");
        fs::create_directories(root / "replacements");
        std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
        for (int i = 0; i < kImages; ++i) {
            std::vector<uint16_t> block(kBlock * kBlock);
            for (size_t w = 0; w < block.size(); ++w) block[w] = uint16_t(i * 977 + w * 31 + 1);
            const uint64_t hash = duck_texture_hash_words_le(block.data(), block.size());
            hashes.push_back(hash);
            DuckTextureKey key{};
            key.kind = DUCK_TEXTURE_KIND_UPLOAD;
            key.palette_format = DUCK_TEXTURE_C16;
            key.texture_hash = hash;
            key.source_width = kBlock, key.source_height = kBlock, key.width = kBlock, key.height = kBlock;
            char name[200];
            duck_texture_format_name(&key, name, sizeof name);
            for (size_t p = 0; p < rgba.size(); ++p) rgba[p] = uint8_t(p * 7 + size_t(i));
            std::vector<uint8_t> png;
            png_encode_rgba32(rgba.data(), kSide, kSide, size_t(kSide) * 4, png);
            bench::write_file(root / "replacements" / (std::string(name) + ".png"), png);
        }
    }

    // Uploads the blocks of images [first, first + count) into 16 x 16 slots of pages 4..15 (48 a row) and tracks
    // them.
    void upload(DuckTexturePack* pack, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const int slot = i - first, x = 256 + (slot % 48) * kBlock, y = (slot / 48) * kBlock;
            for (int r = 0; r < kBlock; ++r)
                for (int c = 0; c < kBlock; ++c)
                    vram[size_t(y + r) * 1024 + x + c] = uint16_t(i * 977 + (r * kBlock + c) * 31 + 1);
            duck_texture_pack_track_upload(pack, unsigned(x), unsigned(y), kBlock, kBlock, vram.data(), vram.size());
        }
    }
    // One lookup as the front end makes it for a draw of slot s.
    bool lookup(DuckTexturePack* pack, int slot) {
        const int x = 256 + (slot % 48) * kBlock, y = (slot / 48) * kBlock;
        HdTextureDrawQuery q{};
        q.page_x = uint16_t(x & ~255);
        q.depth = 2;
        q.u_min = uint8_t(x & 255), q.u_max = uint8_t((x & 255) + kBlock - 1);
        q.v_min = uint8_t(y), q.v_max = uint8_t(y + kBlock - 1);
        q.vram = vram.data();
        q.vram_words = vram.size();
        DuckTextureMatch parts[64];
        uint64_t count = 0;
        if (duck_texture_pack_match_parts(pack, &q, 0, parts, 64, &count) != 1) return false;
        duck_texture_pack_request_decode(pack, parts[0].entry);
        DuckTexturePixels pixels;
        const bool ready = duck_texture_pack_acquire_decoded(pack, parts[0].entry, &pixels) == 1;
        duck_texture_pixels_release(&pixels);
        return ready;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

DuckTexturePack* open_pack() {
    DuckTexturePack* pack = nullptr;
    char error[256];
    if (!duck_texture_pack_create(fixture().root.string().c_str(), &pack, error, sizeof error))
        std::fprintf(stderr, "texture_bench: %s\n", error);
    return pack;
}

// Frames of lookups while the pack preloads on four threads: worst and mean frame time.
void BM_FramesWhilePreloading(benchmark::State& state) {
    Fixture& f = fixture();
    double worst_ms = 0, total_ms = 0, preload_ms = 0;
    int64_t frames = 0, ready = 0;
    for (auto _ : state) {
        DuckTexturePack* pack = open_pack();
        if (!pack) return state.SkipWithError("pack");
        f.upload(pack, 0, kImages);
        TexturePreloadReport report{};
        const auto preload_start = std::chrono::steady_clock::now();
        std::atomic<bool> done{false};
        std::thread preload([&] {
            duck_texture_pack_preload(pack, 536870912, 4, &report);
            done = true;
        });
        int slot = 0;
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kLookupsPerFrame; ++i) ready += f.lookup(pack, slot++ % kImages);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            worst_ms = std::max(worst_ms, ms);
            total_ms += ms;
            ++frames;
        }
        preload.join();
        preload_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - preload_start).count();
        duck_texture_pack_destroy(pack);
    }
    state.counters["worst_frame_ms"] = worst_ms;
    state.counters["mean_frame_ms"] = frames ? total_ms / double(frames) : 0;
    state.counters["frames"] = double(frames);
    state.counters["preload_ms"] = preload_ms / double(state.iterations());
    state.counters["ready_lookups"] = double(ready);
}
BENCHMARK(BM_FramesWhilePreloading)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same frames with nothing preloading, for comparison: what the machine's own scheduling costs a frame.
void BM_FramesAlone(benchmark::State& state) {
    Fixture& f = fixture();
    DuckTexturePack* pack = open_pack();
    if (!pack) return state.SkipWithError("pack");
    f.upload(pack, 0, kImages);
    duck_texture_pack_preload(pack, 536870912, 4, nullptr);
    double worst_ms = 0, total_ms = 0;
    int64_t frames = 0;
    int slot = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLookupsPerFrame; ++i) benchmark::DoNotOptimize(f.lookup(pack, slot++ % kImages));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst_ms = std::max(worst_ms, ms);
        total_ms += ms;
        ++frames;
    }
    duck_texture_pack_destroy(pack);
    state.counters["worst_frame_ms"] = worst_ms;
    state.counters["mean_frame_ms"] = frames ? total_ms / double(frames) : 0;
}
BENCHMARK(BM_FramesAlone)->Unit(benchmark::kMillisecond)->Iterations(1000);

// One lookup of a decoded replacement (the matcher's answer cache is warm).
void BM_LookupReady(benchmark::State& state) {
    Fixture& f = fixture();
    DuckTexturePack* pack = open_pack();
    if (!pack) return state.SkipWithError("pack");
    f.upload(pack, 0, kImages);
    duck_texture_pack_preload(pack, 536870912, 4, nullptr);
    int slot = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.lookup(pack, slot++ % kImages));
    duck_texture_pack_destroy(pack);
}
BENCHMARK(BM_LookupReady);

}  // namespace
