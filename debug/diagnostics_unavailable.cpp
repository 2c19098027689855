// The debug server's trace rings, recorders and probes are not built yet: every hook records nothing.
#include <cstdint>

#include "hw/iso_reader_services.h"
#include "runtime/interrupts_deps.h"
#include "runtime/traps_deps.h"

extern "C" {
uint32_t g_debug_last_store_pc;

void device_trace_note(uint32_t, int32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint32_t) {}
void gpu_timeline_note(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(int32_t, uint32_t, int32_t) {}
void debug_server_log_thread_event(int32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }
int32_t parity_trace_is_armed(void) { return 0; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(CPUState*, uint32_t),
                         CPUState*) {}
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
void card_data_writes_arm(uint32_t, int32_t, uint32_t, int32_t) {}
void card_read_summary_record(int, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
uint64_t host_span_begin(void) { return 0; }
void host_span_end(uint32_t, uint64_t, uint32_t) {}
}
