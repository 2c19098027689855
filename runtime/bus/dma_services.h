// The services of other modules that the DMA controller and the linked-list walker call, by their exported names.
#pragma once
#include <stdint.h>

#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_cycles.h"

extern "C" {
// interrupts
void psx_irq_raise(uint32_t line, int32_t detail);
// GPU
uint32_t gpu_read_gpuread(void);
void gpu_set_gp0_source(uint32_t address);
void gpu_set_dma_pacing(uint64_t start, uint32_t burst, uint32_t period);
uint32_t gpu_dma_request_wait(void);
void gpu_write_gp0(uint32_t value);
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t count);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count);
// movie decoder, sound chip, CD-ROM
int32_t mdec_dma_write_ready(void);
int32_t mdec_dma_read_ready(void);
int32_t mdec_dma_out_offset(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word(void);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address);
void mdec_debug_dma_in_end(uint32_t words);
uint32_t spu_dma_read(void);
void spu_dma_write(uint32_t word);
void audio_trace_event(uint32_t kind, uint32_t value, uint32_t address);
int32_t cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
// The drive's data FIFO as a DMA transfer sees it: sector LBA, sector size, read position, mode register << 8 | 1
// while unread bytes remain.
void cdrom_dma_debug_position(int32_t out[4]);
int32_t cdrom_get_setloc_lba(void);
// overlay capture, mods, frontend, diagnostics
void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* host);
int psx_mod_host_output_scope(void);
extern uint64_t s_frame_count;
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
void psx_fatal_halt(const char* reason) __attribute__((noreturn));
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t value);
void gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b);
}
