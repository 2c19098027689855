// Data-shard recording is not built yet: recording never starts.
#include "runtime/memory_devices.h"
#include "runtime/traps_deps.h"

extern "C" {
int32_t g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
}
