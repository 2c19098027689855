// Fakes of what the DMA controller calls in modules that are not built yet: silent devices (GPU, MDEC), mod, overlay and diagnostics hooks.
#include <cstring>

#include "runtime/dma.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
VEXLAN_FAKE void gpu_ws_begin_linked_list(void) {}
VEXLAN_FAKE void gpu_ws_end_linked_list(void) {}
VEXLAN_FAKE void gpu_ws_prepass_linked_list(uint32_t) {}
VEXLAN_FAKE void gpu_ws_restore_linked_list_rank(int32_t) {}
VEXLAN_FAKE void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
VEXLAN_FAKE void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
VEXLAN_FAKE int32_t mdec_dma_write_ready(void) { return 1; }
VEXLAN_FAKE int32_t mdec_dma_read_ready(void) { return 1; }
VEXLAN_FAKE void mdec_dma_write_word(uint32_t) {}
VEXLAN_FAKE uint32_t mdec_dma_write_words(const uint32_t*, uint32_t count) { return count; }
VEXLAN_FAKE uint32_t mdec_dma_read_word(void) { return 0x4D444543u; }
VEXLAN_FAKE void mdec_debug_dma_in_start(uint32_t) {}
VEXLAN_FAKE void mdec_debug_dma_out_start(uint32_t) {}
VEXLAN_FAKE void mdec_debug_dma_out_end(uint32_t) {}
VEXLAN_FAKE void mdec_debug_dma_in_end(uint32_t) {}
VEXLAN_FAKE void overlay_capture_before_dma(uint32_t, uint32_t) {}
VEXLAN_FAKE void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
VEXLAN_FAKE int psx_mod_host_output_scope(void) { return 0; }
VEXLAN_FAKE void event_ring_record(uint32_t, uint32_t) {}
VEXLAN_FAKE void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void gpu_timeline_note(uint32_t, uint32_t, uint32_t) {}
}
