// Stand-in for the DMA controller's clock hooks and execution depth: idle.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_dma_exec_depth = 0;
VEXLAN_FAKE uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
VEXLAN_FAKE uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void dma_advance(uint32_t) {}
}
