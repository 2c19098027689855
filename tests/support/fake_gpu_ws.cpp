// Fake of the widescreen engine's geometry-engine notes until it lands: nothing is tracked.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE void psx_ws_note_gte_project(uint32_t count) {}
VEXLAN_FAKE void gpu_ws_note_gte_sxy(int32_t x, int32_t y) {}
}
