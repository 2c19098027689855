// Stand-in for the snapshot container's timing-restored mark.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t g_boot_state_cpu_timing_restored = 0;
}
