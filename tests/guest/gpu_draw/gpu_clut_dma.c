// A CLUT and a 4-bit texture uploaded in one DMA block (channel 2, sync mode 1), then drawn through GP0.
#include "gpu_guest.h"

static unsigned block[GPU_DRAW_CLUT_DMA_WORDS];

int main(void) {
    gpu_setup();
    gpu_draw_clut_dma_block(block);
    dma2_run(block, (GPU_DRAW_CLUT_DMA_WORDS << 16) | 1, 0x01000201);  // blocks of one word, from RAM
    gp0_words(gpu_draw_clut_prims, GPU_DRAW_COUNT(gpu_draw_clut_prims));
    return 0;
}
