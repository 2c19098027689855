// Render passes are not built yet: no pass starts, and any access routed to one is refused.
#include "runtime/memory_devices.h"

extern "C" {
int32_t render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 0; }
// 5: dropped as a store to a device the pass may not touch (counted by the bus).
int32_t render_pass_store_to(RenderPassMemView*, uint32_t, uint32_t, uint32_t) { return 5; }
}
