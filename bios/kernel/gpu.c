// The GPU helpers of the A0 table: command words through the ports, image uploads by the CPU or by DMA channel 2,
// ordering tables by DMA, the status word and the wait until the GPU takes commands again.
#include "kernel.h"

#define GP0 0xBF801810u
#define GP1 0xBF801814u
#define D2_MADR 0xBF8010A0u
#define D2_BCR 0xBF8010A4u
#define D2_CHCR 0xBF8010A8u
#define DPCR 0xBF8010F0u
#define DPCR_GPU_ENABLE 0x800u
#define CHCR_BUSY 0x01000000u
#define STAT_CMD_READY 0x04000000u   /* bit 26: takes a command word */
#define STAT_DMA_READY 0x10000000u   /* bit 28: takes a DMA block */
#define STAT_DMA_DIRECTION 0x60000000u
#define GP1_DMA_OFF 0x04000000u
#define GP1_DMA_TO_GPU 0x04000002u
#define GP0_TO_VRAM 0xA0000000u
/* Generous: a full-screen transfer is far shorter; a GPU that never gets ready is reported, not waited for forever. */
#define GPU_POLL_LIMIT 0x01000000u

static int wait_status(u32 bits) {
    for (u32 n = 0; n < GPU_POLL_LIMIT; n++)
        if (WORD(GP1) & bits) return 0;
    return -1;
}

// A(4Eh): waits until the GPU takes a DMA block (after the running transfer, whose DMA mode it then switches off);
// 0, or -1 when it never did.
static int gpu_sync(void) {
    if (!(WORD(GP1) & STAT_DMA_DIRECTION)) return wait_status(STAT_DMA_READY);
    for (u32 n = 0; WORD(D2_CHCR) & CHCR_BUSY; n++)
        if (n == GPU_POLL_LIMIT) return -1;
    int result = wait_status(STAT_DMA_READY);
    WORD(GP1) = GP1_DMA_OFF;
    return result;
}

// A(48h)
static void send_gp1(u32 command) { WORD(GP1) = command; }

// A(49h)
static int gpu_cw(u32 command) {
    int result = gpu_sync();
    WORD(GP0) = command;
    return result;
}

// A(4Ah): count words from src, a command and its parameters.
static int gpu_cwp(const u32* src, u32 count) {
    gpu_sync();
    while (count--) WORD(GP0) = *src++;
    return 0;
}

// A(46h): an image of width * height halfwords to VRAM at (x, y) by the CPU; the address after the last word sent.
static const u32* gpu_dw(u32 x, u32 y, u32 width, u32 height, const u32* src) {
    wait_status(STAT_CMD_READY);
    WORD(GP0) = GP0_TO_VRAM;
    WORD(GP0) = (y << 16) | (x & 0xFFFFu);
    WORD(GP0) = (height << 16) | (width & 0xFFFFu);
    for (u32 n = width * height / 2; n; n--) WORD(GP0) = *src++;
    return src;
}

static void start_dma(u32 src, u32 block_control, u32 chcr) {
    WORD(GP1) = GP1_DMA_TO_GPU;
    WORD(DPCR) |= DPCR_GPU_ENABLE;
    WORD(D2_MADR) = src;
    WORD(D2_BCR) = block_control;
    WORD(D2_CHCR) = chcr;
}

// A(47h): the same by DMA in blocks of 16 words (width * height a multiple of 32 halfwords); returns before the
// transfer ends, with the command port's address.
static u32 gpu_send_dma(u32 x, u32 y, u32 width, u32 height, u32 src) {
    gpu_sync();
    WORD(GP0) = GP0_TO_VRAM;
    WORD(GP0) = (y << 16) | (x & 0xFFFFu);
    WORD(GP0) = (height << 16) | (width & 0xFFFFu);
    start_dma(src, (width * height / 32) << 16 | 0x10u, 0x01000201u);
    return GP0 & 0x1FFFFFFFu;
}

// A(4Bh): an ordering table by linked-list DMA; returns before the transfer ends.
static void send_gpu_linked_list(u32 src) {
    gpu_sync();
    start_dma(src, 0, 0x01000401u);
}

// A(4Ch): stops the GPU's DMA, switches its DMA mode off, acknowledges its interrupt and resets its command buffer;
// the status port's address.
static u32 gpu_abort_dma(void) {
    WORD(D2_CHCR) = 0x401u;
    WORD(GP1) = GP1_DMA_OFF;
    WORD(GP1) = 0x02000000u;
    WORD(GP1) = 0x01000000u;
    return GP1 & 0x1FFFFFFFu;
}

// A(4Dh)
static u32 gpu_status(void) { return WORD(GP1); }

void gpu_install(void) {
    a0_table[0x46] = (u32)gpu_dw;
    a0_table[0x47] = (u32)gpu_send_dma;
    a0_table[0x48] = (u32)send_gp1;
    a0_table[0x49] = (u32)gpu_cw;
    a0_table[0x4A] = (u32)gpu_cwp;
    a0_table[0x4B] = (u32)send_gpu_linked_list;
    a0_table[0x4C] = (u32)gpu_abort_dma;
    a0_table[0x4D] = (u32)gpu_status;
    a0_table[0x4E] = (u32)gpu_sync;
}
