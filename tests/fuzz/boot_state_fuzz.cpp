// Machine snapshot loads of damaged data. The input edits a valid snapshot taken once at start: its first four bytes
// pick an offset, the fifth says whether to cut the snapshot there, the rest overwrite bytes from that offset. A load
// either succeeds or leaves main RAM exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/boot_state.h"
#include "runtime/memory.h"

namespace {
CPUState g_cpu;
std::vector<uint8_t> g_valid;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_valid.empty()) {
        g_cpu.load_delay_reg = 32;
        uint8_t* snap = nullptr;
        size_t length = 0;
        if (!boot_state_save_buffer_raw(&g_cpu, 1, 2, &snap, &length)) std::abort();
        g_valid.assign(snap, snap + length);
        std::free(snap);
    }
    if (size < 5) return 0;
    uint32_t offset;
    std::memcpy(&offset, data, 4);
    std::vector<uint8_t> snap = g_valid;
    offset %= uint32_t(snap.size());
    if (data[4] & 1) snap.resize(offset);
    for (size_t i = 5; i < size && offset + (i - 5) < snap.size(); i++) snap[offset + (i - 5)] = data[i];
    std::vector<uint8_t> ram(g_psx_ram, g_psx_ram + g_psx_ram_size);
    if (!boot_state_load_buffer_quiet(snap.data(), snap.size(), 1, 2, &g_cpu)) {
        if (std::memcmp(ram.data(), g_psx_ram, ram.size()) != 0) std::abort();
    }
    return 0;
}
