// CD-ROM snapshot sections of damaged data. The input edits a valid section taken once at start: its first four
// bytes pick an offset, the fifth picks the length (4935, 23739, 23745, 23753, 23773 or cut at the offset), the rest overwrite
// bytes from that offset. A refused section leaves the drive exactly as it was; an accepted one must leave a drive
// that answers register reads, commands, the clock and DMA without touching memory outside its state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/cdrom/cdrom.h"

extern "C" uint64_t psx_cycle_count;

namespace {

std::vector<uint8_t> section() {
    std::vector<uint8_t> b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

void exercise() {
    for (int i = 0; i < 40; i++) cdrom_read(0x1F801801);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801803, 0x80);
    for (int i = 0; i < 40; i++) cdrom_read(0x1F801802);
    for (int i = 0; i < 8; i++) cdrom_dma_read();
    cdrom_dma_ready();
    cdrom_dma_sector_word_count();
    uint8_t out[64];
    cdrom_debug_copy_last_sector(2300, sizeof out, out, nullptr);
    for (uint8_t cmd : {0x01, 0x10, 0x11, 0x13, 0x14, 0x06, 0x03, 0x15}) {
        cdrom_write(0x1F801800, 1);
        cdrom_write(0x1F801803, 0x1F);
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801801, cmd);
    }
    for (int i = 0; i < 4; i++) {
        psx_cycle_count += 500000;
        cdrom_advance(500000);
        cdrom_cycles_to_irq(4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> valid;
    if (valid.empty()) {
        cdrom_init(nullptr);
        valid = section();
    }
    if (size < 5) return 0;
    uint32_t offset;
    std::memcpy(&offset, data, 4);
    offset %= uint32_t(valid.size());
    const uint32_t lengths[6] = {CDROM_SNAPSHOT_BASE_BYTES,     CDROM_SNAPSHOT_RING_BYTES, CDROM_SNAPSHOT_STREAM_BYTES,
                                 CDROM_SNAPSHOT_START_UP_BYTES, CDROM_SNAPSHOT_BYTES,      offset};
    const uint32_t length = lengths[data[4] % 6];
    std::vector<uint8_t> edited = valid;
    for (size_t i = 5; i < size && offset + (i - 5) < edited.size(); i++) edited[offset + (i - 5)] = data[i];

    const std::vector<uint8_t> before = section();
    if (cdrom_snapshot_read(edited.data(), length)) {
        exercise();
        cdrom_init(nullptr);
    } else if (section() != before) {
        std::abort();
    }
    return 0;
}
