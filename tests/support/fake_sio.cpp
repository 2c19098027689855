// Stand-in for the serial port's clock hooks: no event pending.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void sio_advance(uint32_t) {}
}
