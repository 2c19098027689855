// Fake of the widescreen engine's backdrop gate and stretch settings: no primitive is a backdrop unless a test
// says so.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_ws_bd_stretch_on = 1;
VEXLAN_FAKE int32_t g_ws_bd_stretch_pct = 0;
VEXLAN_FAKE int32_t g_fake_ws_backdrop = 0;
VEXLAN_FAKE int32_t psx_ws_prim_in_backdrop(void) { return g_fake_ws_backdrop; }
}
