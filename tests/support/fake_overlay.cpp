// Fakes of the overlay loader's state that the scheduler's landing point resets, until the loader lands.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_call_unit_depth;
VEXLAN_FAKE void overlay_loader_shadow_scheduler_escape_fixup(void) {}
}
