// Fakes of what the DMA controller calls in modules that are not built yet: a silent GPU, mod, overlay and diagnostics hooks.
#include <cstring>

#include "runtime/bus/dma.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
VEXLAN_FAKE void gpu_ws_begin_linked_list(void) {}
VEXLAN_FAKE void gpu_ws_end_linked_list(void) {}
VEXLAN_FAKE void gpu_ws_prepass_linked_list(uint32_t) {}
VEXLAN_FAKE void gpu_ws_restore_linked_list_rank(int32_t) {}
VEXLAN_FAKE void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
VEXLAN_FAKE void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
VEXLAN_FAKE void overlay_capture_before_dma(uint32_t, uint32_t) {}
VEXLAN_FAKE void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
VEXLAN_FAKE void event_ring_record(uint32_t, uint32_t) {}
VEXLAN_FAKE void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void gpu_timeline_note(uint32_t, uint32_t, uint32_t) {}
}
