// Stand-in for the DMA controller: idle, registers read 0, writes dropped.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_dma_exec_depth = 0;
VEXLAN_FAKE uint32_t g_dma_initiator_pc;
VEXLAN_FAKE int32_t g_dma_cur_ch = -1;
VEXLAN_FAKE uint32_t g_dma_cur_madr;
VEXLAN_FAKE uint32_t g_dma_cur_bcr;
VEXLAN_FAKE uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
VEXLAN_FAKE uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
VEXLAN_FAKE void dma_advance(uint32_t) {}
VEXLAN_FAKE uint32_t dma_read(uint32_t) { return 0; }
VEXLAN_FAKE void dma_write(uint32_t, uint32_t) {}
VEXLAN_FAKE void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
}
