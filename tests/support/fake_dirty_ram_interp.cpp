// Stand-in for the interpreter's restore hooks.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE void dirty_ram_ld_delay_discard(void) {}
VEXLAN_FAKE void dirty_ram_irq_ambient_resync_after_restore(void) {}
}
