// Fake of the frontend's guest frame counter until the session loop lands.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint64_t s_frame_count;
}
