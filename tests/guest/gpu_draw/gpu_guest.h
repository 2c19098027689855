/* Port and DMA access shared by the gpu_* guest programs. */
#ifndef VEXLAN_GPU_GUEST_H
#define VEXLAN_GPU_GUEST_H

#include "gpu_draw_cmds.h"
#include "guest.h"

#define GPU_GP0 (*(volatile u32*)0xBF801810)
#define GPU_GP1 (*(volatile u32*)0xBF801814)
#define DMA2_MADR (*(volatile u32*)0xBF8010A0)
#define DMA2_BCR (*(volatile u32*)0xBF8010A4)
#define DMA2_CHCR (*(volatile u32*)0xBF8010A8)
#define DMA_DPCR (*(volatile u32*)0xBF8010F0)

static inline void gp0_words(const unsigned* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i) GPU_GP0 = words[i];
}

static inline void gpu_setup(void) {
    for (unsigned i = 0; i < GPU_DRAW_COUNT(gpu_draw_setup_gp1); ++i) GPU_GP1 = gpu_draw_setup_gp1[i];
    gp0_words(gpu_draw_setup_gp0, GPU_DRAW_COUNT(gpu_draw_setup_gp0));
}

/* Starts channel 2 and waits until it is done. */
static inline void dma2_run(const void* address, u32 bcr, u32 chcr) {
    DMA_DPCR |= 0x800;  /* channel 2 enabled */
    DMA2_MADR = (u32)address & 0xFFFFFF;
    DMA2_BCR = bcr;
    DMA2_CHCR = chcr;
    while (DMA2_CHCR & 0x01000000) {
    }
}

#endif
