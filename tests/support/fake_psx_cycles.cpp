// Fake of the guest clock's GTE busy-time model until the clock lands: a clock that stands at cycle 0.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "test_support.h"

extern "C" {

VEXLAN_FAKE uint64_t psx_get_cycle_count(void) { return 0; }

VEXLAN_FAKE uint32_t psx_gte_cmd_latency(uint32_t command) {
    static const uint8_t kLatency[64] = {
        14, 14, 0, 0, 0,  0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,   // 0x00
        7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 0x10
        29, 0,  0, 0, 0,  0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,  // 0x20
        22, 0,  0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,  // 0x30
    };
    return kLatency[command & 0x3Fu];
}

VEXLAN_FAKE void psx_gte_set(CPUState* cpu, uint32_t latency) { cpu->gte_busy_until = psx_get_cycle_count() + latency; }

}  // extern "C"
