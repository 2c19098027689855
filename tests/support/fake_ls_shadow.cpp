// Stand-in for the load/store shadow verifier: off.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_ls_mode = 0;
VEXLAN_FAKE int32_t g_ls_replay_active = 0;
}
