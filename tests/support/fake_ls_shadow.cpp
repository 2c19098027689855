// Stand-in for the load/store shadow verifier: off.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_ls_mode = 0;
VEXLAN_FAKE int32_t g_ls_replay_active = 0;
VEXLAN_FAKE int32_t g_ls_suppress_record;
VEXLAN_FAKE uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) { return value; }
VEXLAN_FAKE void ls_write_hook(uint32_t, uint8_t, uint32_t) {}
VEXLAN_FAKE void ls_shadow_record_unreplayable(void) {}
}
