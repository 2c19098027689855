// Stand-in for data-shard recording: off.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_ds_recording = 0;
}
