// Machine snapshot loads of damaged data. The input edits one of two valid snapshots taken once at start (raw, or
// compressed so that the zlib reader sees damaged streams): its first four bytes pick an offset, bit 0 of the fifth
// says whether to cut the snapshot there and bit 1 picks the compressed one, the rest overwrite bytes from that
// offset. A load either succeeds or leaves the whole machine exactly as it was: a raw capture after it equals the one
// before.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/snapshot/boot_state.h"

namespace {

struct Capture {
    uint8_t* data = nullptr;
    size_t capacity = 0, length = 0;
};

CPUState g_cpu;
std::vector<uint8_t> g_valid[2];  // raw, compressed; edited in place for one input, then put back
Capture g_before, g_after;        // the machine before the load (kept up to date) and after a failed one

void capture(Capture& c) {
    if (!boot_state_capture_raw(&g_cpu, 1, 2, &c.data, &c.capacity, &c.length)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_valid[0].empty()) {
        g_cpu.load_delay_reg = 32;
        capture(g_before);
        g_valid[0].assign(g_before.data, g_before.data + g_before.length);
        uint8_t* packed = nullptr;
        size_t packed_length = 0;
        if (!boot_state_save_buffer(&g_cpu, 1, 2, &packed, &packed_length)) std::abort();
        g_valid[1].assign(packed, packed + packed_length);
        std::free(packed);
    }
    if (size < 5) return 0;
    std::vector<uint8_t>& snap = g_valid[(data[4] >> 1) & 1];
    uint32_t offset;
    std::memcpy(&offset, data, 4);
    offset %= uint32_t(snap.size());
    const size_t length = (data[4] & 1) ? offset : snap.size();
    const size_t edit = std::min(size - 5, length - offset);
    const std::vector<uint8_t> original(snap.begin() + offset, snap.begin() + long(offset + edit));
    std::copy(data + 5, data + 5 + edit, snap.begin() + offset);
    const int loaded = boot_state_load_buffer_quiet(snap.data(), length, 1, 2, &g_cpu);
    std::copy(original.begin(), original.end(), snap.begin() + offset);
    if (loaded) {
        // What every caller does after a load: the clock and the interrupt lines follow the restored counter.
        psx_cycles_resync_after_restore(&g_cpu);
        interrupts_resync_after_restore();
        capture(g_before);
        return 0;
    }
    capture(g_after);
    if (g_after.length != g_before.length || std::memcmp(g_after.data, g_before.data, g_before.length) != 0)
        std::abort();
    return 0;
}
