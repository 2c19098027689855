// Cost of the CD-ROM drive on its hot paths: the event query the device scheduler asks at every service, one data
// sector of a ReadN stream (read from the image into the ring, INT1, acknowledge, 512 words out of the data FIFO),
// and one XA-ADPCM stereo sector decoded, resampled and pushed. Every path records its trace entries as in play.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/cdrom/cdrom.h"
#include "bench/bench_support.h"

extern "C" uint64_t psx_cycle_count;

namespace {

uint8_t bcd(int n) { return uint8_t((n / 10) * 16 + n % 10); }

// A raw image of Mode 2 sectors: Form 1 data, or XA stereo 37800 Hz audio with changing samples.
std::string write_image(bool xa, int count) {
    std::vector<uint8_t> all(size_t(count) * 2352, 0);
    for (int lba = 0; lba < count; lba++) {
        uint8_t* s = &all[size_t(lba) * 2352];
        for (int i = 1; i <= 10; i++) s[i] = 0xFF;
        const int p = lba + 150;
        s[12] = bcd(p / 4500), s[13] = bcd((p % 4500) / 75), s[14] = bcd(p % 75), s[15] = 2;
        const uint8_t sub[4] = {1, 0, uint8_t(xa ? 0x64 : 0x08), uint8_t(xa ? 0x01 : 0x00)};
        std::memcpy(s + 16, sub, 4), std::memcpy(s + 20, sub, 4);
        for (int i = 24; i < 2352; i++) s[i] = uint8_t(i * 7 + lba);
        if (xa)
            for (int g = 0; g < 18; g++) std::memset(s + 24 + g * 128, 0x13, 16);  // range 3, filter 1
    }
    const auto path = bench::temp_dir(xa ? "cdrom_bench_xa" : "cdrom_bench_data") / "disc.bin";
    bench::write_file(path, all);
    return path.string();
}

void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
}

void step(uint32_t n) {
    psx_cycle_count += n;
    cdrom_advance(n);
}

// Power-on, then the drive's start-up waited out (the shell-open report taken, a second for the motor).
void start_stream(const std::string& image, uint8_t mode) {
    psx_cycle_count = 0;
    cdrom_init(image.c_str());
    command(0x01);
    for (int i = 0; i < 60; i++) step(564480);
    command(0x0E, {mode});
    command(0x02, {0x00, 0x02, 0x00});
    command(0x06);
}

void BM_cdrom_cycles_to_irq_reading(benchmark::State& state) {
    start_stream(write_image(false, 64), 0x80);
    for (auto _ : state) benchmark::DoNotOptimize(cdrom_cycles_to_irq(0xFFFFFFFFu));
}
BENCHMARK(BM_cdrom_cycles_to_irq_reading);

void BM_cdrom_data_sector(benchmark::State& state) {
    const std::string image = write_image(false, 4000);
    start_stream(image, 0x80);
    int sectors = 0;
    for (auto _ : state) {
        step(cdrom_cycles_to_irq(4));
        cdrom_write(0x1F801800, 1);
        cdrom_write(0x1F801803, 0x1F);
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801803, 0x80);
        for (int i = 0; i < 512; i++) benchmark::DoNotOptimize(cdrom_dma_read());
        cdrom_write(0x1F801803, 0x00);
        if (++sectors == 3900) {
            state.PauseTiming();
            start_stream(image, 0x80);
            sectors = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cdrom_data_sector);

void BM_cdrom_xa_sector(benchmark::State& state) {
    const std::string image = write_image(true, 4000);
    start_stream(image, 0xC0);
    step(471584);
    int sectors = 0;
    for (auto _ : state) {
        step(225792);
        if (++sectors == 3900) {
            state.PauseTiming();
            start_stream(image, 0xC0);
            step(471584);
            sectors = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cdrom_xa_sector);

}  // namespace
