// Stand-in for the root counters' clock hooks: no event pending.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void timers_advance(uint32_t) {}
}
