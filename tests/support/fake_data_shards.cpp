// Stand-in for data-shard recording: off.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t g_ds_recording = 0;
VEXLAN_FAKE void ds_note_read(uint32_t, uint32_t) {}
VEXLAN_FAKE void ds_note_write(uint32_t, uint32_t) {}
VEXLAN_FAKE void ds_note_dma_write(void) {}
VEXLAN_FAKE void ds_note_thread_switch(void) {}
}
