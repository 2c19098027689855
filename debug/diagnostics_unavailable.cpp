// The GPU timeline is not built yet: its hook records nothing.
#include <cstdint>

#include "runtime/interrupts_deps.h"
#include "runtime/traps_deps.h"

extern "C" {
uint32_t g_debug_last_store_pc;

void gpu_timeline_note(uint32_t, uint32_t, uint32_t) {}
}
