// Stand-in for the CD-ROM controller's clock hooks: no event pending.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void cdrom_advance(uint32_t) {}
}
