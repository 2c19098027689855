// Fake of the render-pass services until the renderer's render passes land: no pass is ever active.
#include <cstdint>

#include "test_support.h"

struct RenderPassMemView;

extern "C" {
VEXLAN_FAKE int32_t g_psx_render_pass_active;
VEXLAN_FAKE int32_t render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
VEXLAN_FAKE int32_t render_pass_store_to(RenderPassMemView*, uint32_t, uint32_t, uint32_t) { return -1; }
}
