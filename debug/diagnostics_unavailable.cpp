// The GPU-timeline, thread, restore and memory-card traces are not built yet: their hooks record nothing.
#include <cstdint>

#include "runtime/interrupts_deps.h"
#include "runtime/traps_deps.h"

extern "C" {
uint32_t g_debug_last_store_pc;

void gpu_timeline_note(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(int32_t, uint32_t, int32_t) {}
void debug_server_log_thread_event(int32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
void card_data_writes_arm(uint32_t, int32_t, uint32_t, int32_t) {}
void card_read_summary_record(int, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
}
