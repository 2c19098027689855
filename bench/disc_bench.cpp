// Sequential sector reads through the drive's interface: a raw BIN image, and CHD images of each CD codec (one hunk
// decompressed per eight sectors) and of the version 4 deflate hunks. A 2x drive needs 150 sectors a second; the
// figures say how far below a frame's budget a read stays, and bytes_per_second is the decompressed throughput.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "tools/disc_image.h"
#include "hw/disc/iso_reader_c.h"
#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kSectors = 800;

// Sector data that compresses like game data: runs of text-like bytes with noise.
std::vector<std::vector<uint8_t>> sample_frames() {
    std::mt19937 random(3);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t f = 0; f < kSectors; f++) {
        std::vector<uint8_t> user(2048);
        for (std::size_t i = 0; i < user.size(); i++) user[i] = (random() % 4 == 0) ? uint8_t(random()) : uint8_t(i / 16);
        frames.push_back(disc_image::raw_mode2_sector(f, user.data()));
    }
    return frames;
}

void read_all(benchmark::State& state, const fs::path& path) {
    void* disc = iso_open(path.string().c_str());
    if (!disc) {
        state.SkipWithError("image did not open");
        return;
    }
    uint8_t sector[2352];
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < kSectors; lba++) benchmark::DoNotOptimize(iso_read_raw_sector(disc, lba, sector, 2352));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSectors);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSectors * 2352);
    iso_close(disc);
}

void BM_DiscReadBin(benchmark::State& state) {
    fs::path dir = bench::temp_dir("disc_bench_bin");
    std::vector<uint8_t> image;
    for (const auto& frame : sample_frames()) image.insert(image.end(), frame.begin(), frame.end());
    bench::write_file(dir / "game.bin", image);
    read_all(state, dir / "game.bin");
}
BENCHMARK(BM_DiscReadBin)->Unit(benchmark::kMicrosecond);

void BM_DiscReadChd(benchmark::State& state) {
    disc_image::ChdSpec spec;
    spec.tracks = {{"MODE2_RAW", kSectors}};
    spec.frames = sample_frames();
    spec.codecs = {disc_image::ChdHunkCodec(state.range(0))};
    spec.version = uint32_t(state.range(1));
    fs::path dir = bench::temp_dir("disc_bench_chd");
    bench::write_file(dir / "game.chd", disc_image::build_chd(spec));
    read_all(state, dir / "game.chd");
}
// Codec (Zlib, Lzma, Flac, Zstd, Stored) and file version.
BENCHMARK(BM_DiscReadChd)
    ->Args({0, 5})
    ->Args({1, 5})
    ->Args({2, 5})
    ->Args({3, 5})
    ->Args({4, 5})
    ->Args({0, 4})
    ->ArgNames({"codec", "version"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
