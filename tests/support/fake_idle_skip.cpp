// Stand-in for the idle-skip detector.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE void psx_idle_skip_reset_detector(void) {}
}
