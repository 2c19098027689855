// Shared between the DMA controller and its GPU linked-list walker; not for other modules.
#pragma once
#include <stdint.h>

#include "runtime/bus/dma_gpu_ll.h"

#define DMA_CHCR_FROM_RAM 0x00000001u
#define DMA_CHCR_STEP_BACK 0x00000002u
#define DMA_CHCR_SYNC_SHIFT 9
#define DMA_CHCR_START 0x01000000u
#define DMA_CHCR_TRIGGER 0x10000000u

struct DmaChannelRegs {
    uint32_t madr, bcr, chcr;
};

DmaChannelRegs* dma_internal_channel(int channel);
uint32_t dma_internal_dpcr();
bool dma_internal_channel_enabled(int channel);
// Completion: bits 24/28 cleared, flag and IRQ line 3 per DICR, trace and event records.
void dma_internal_complete(int channel);
// To be called after every change of a transfer's or the walker's `active`: keeps the controller's in-flight flag.
void dma_internal_transfers_changed();

// Channel 2 in linked-list mode (implemented beside the walker).
GpuLinkedList* dma_gpu_ll_state();
void dma_gpu_ll_reset();
void dma_gpu_ll_channel_start(uint32_t chcr);
void dma_gpu_ll_channel_advance(uint32_t cycles);
void dma_gpu_ll_channel_cancel(uint32_t chcr);
void dma_gpu_ll_note_chcr_read();
void dma_gpu_ll_snapshot_loaded(bool was_active);
