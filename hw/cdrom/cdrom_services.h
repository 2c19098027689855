// What the CD-ROM controller needs of the machine core, the disc image interface (hw/disc/iso_reader_c.h), the sound chip, the frontend,
// save states and the debug server, by their exported names; all have C linkage.
#pragma once

#include <cstdint>

#include "hw/disc/iso_reader_c.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

extern "C" {
// Machine core.
int32_t dma_cdrom_transfer_active(void);
// Sound chip: the CD audio input ring (interleaved signed 16-bit stereo at 44100 Hz) and the audio trace.
void spu_cd_audio_reset(void);
int spu_cd_audio_push(const int16_t* frames, int count);
void audio_trace_event(uint32_t kind, uint32_t value, uint32_t extra);
// Frontend: frames presented so far.
extern uint64_t s_frame_count;
// Save states: the disc token of slot file names.
void savestate_set_disc_scope(int n);
// Debug server.
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t value);
}
