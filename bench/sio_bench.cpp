// Cost of the serial port on its hot paths: the device-time advance while idle (called at every device service),
// one controller poll of five bytes through the registers with pacing, and one memory-card sector write, which
// publishes the whole card file with an fsync.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"
#include "runtime/bus/memory.h"

namespace {

void exchange(uint8_t byte) {
    sio_write(SIO_DATA, byte);
    sio_advance(SIO_SHIFT_CYCLES + SIO_ACK_DELAY_CYCLES);
    benchmark::DoNotOptimize(sio_read(SIO_DATA));
    sio_write(SIO_CTRL, sio_peek_ctrl() | SIO_CTRL_ACK);
}

void BM_sio_advance_idle(benchmark::State& state) {
    sio_init();
    for (auto _ : state) sio_advance(64);
}
BENCHMARK(BM_sio_advance_idle);

void BM_sio_pad_poll(benchmark::State& state) {
    sio_init();
    sio_set_pad_connected(0, 1);
    i_mask = 0;
    for (auto _ : state) {
        sio_write(SIO_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ);
        for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) exchange(b);
        sio_write(SIO_CTRL, 0);
        i_stat = 0;
    }
}
BENCHMARK(BM_sio_pad_poll);

void BM_memcard_sector_write(benchmark::State& state) {
    char dir[] = "/tmp/vexlan_sio_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    sio_init();
    memcard_init(dir);
    uint8_t sector[MEMCARD_SECTOR_BYTES] = {};
    uint32_t n = 0;
    for (auto _ : state) {
        sector[0] = uint8_t(n);
        memcard_write_sector(0, 64 + (n++ % 64), sector);
        memcard_flush(0);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_memcard_sector_write)->Unit(benchmark::kMicrosecond);

}  // namespace
