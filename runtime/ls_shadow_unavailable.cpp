// The load/store shadow verifier is not built yet: loads and stores pass unchanged.
#include "runtime/interrupts_deps.h"
#include "runtime/memory_devices.h"

extern "C" {
int32_t g_ls_mode = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;
uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint8_t, uint32_t) {}
void ls_shadow_record_unreplayable(void) {}
void ls_note_exception_entry(void) {}
}
