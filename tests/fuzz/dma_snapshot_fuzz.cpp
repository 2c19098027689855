// Feeds arbitrary bytes to the DMA snapshot section reader: a section is either refused with the controller
// unchanged, or accepted and written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bus/dma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (dma_init(), true);
    (void)ready;
    std::vector<uint8_t> before(dma_snapshot_bytes()), after(dma_snapshot_bytes());
    dma_snapshot_write(before.data());
    if (dma_snapshot_read(data, size)) {
        dma_snapshot_write(after.data());
        // DICR bit 31 is computed, never stored; everything else must come back as given.
        std::vector<uint8_t> expect(data, data + size);
        expect[91] &= 0x7F;
        if (std::memcmp(after.data(), expect.data(), after.size()) != 0) std::abort();
    } else {
        dma_snapshot_write(after.data());
        if (before != after) std::abort();
    }
    return 0;
}
