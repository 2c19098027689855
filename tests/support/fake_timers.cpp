// Stand-in for the root counters: no event pending, registers read 0, writes dropped.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void timers_advance(uint32_t) {}
VEXLAN_FAKE uint32_t timers_read(uint32_t) { return 0; }
VEXLAN_FAKE void timers_write(uint32_t, uint32_t) {}
}
