// Uploads a three-block ADPCM sample to sound RAM through the transfer port and a second copy by DMA channel 4,
// reads the first back by DMA, then plays it on voice 0 with the sound RAM interrupt set on its last block, as a
// sound driver does. Prints what it sees; the host checks the lines and the sound RAM image.
#include "guest.h"

#define SPU(offset) (*(volatile u16*)(0xBF801C00u + (offset)))
#define REG32(address) (*(volatile u32*)(address))
#define I_STAT 0xBF801070u
#define DPCR 0xBF8010F0u
#define SPU_MADR 0xBF8010C0u
#define SPU_BCR 0xBF8010C4u
#define SPU_CHCR 0xBF8010C8u

#define VOICE0(reg) SPU(0x00 + (reg))
#define MAIN_L 0x180
#define MAIN_R 0x182
#define KON 0x188
#define KOFF 0x18C
#define ENDX 0x19C
#define IRQ_ADDR 0x1A4
#define XFER_ADDR 0x1A6
#define XFER_DATA 0x1A8
#define CTRL 0x1AA
#define STAT 0x1AE

#define WAIT_LIMIT 2000000

// Block 0 starts the loop, block 2 ends it and jumps back: the voice plays forever.
static u8 sample[48];
static u32 readback[12];

static void make_sample(void) {
    for (int b = 0; b < 3; b++) {
        u8* block = &sample[16 * b];
        block[0] = (u8)(0x10 * b + 4);  // filters 0, 1, 2; shift 4
        block[1] = b == 0 ? 0x04 : b == 2 ? 0x03 : 0x00;
        for (int i = 2; i < 16; i++) block[i] = (u8)(0x13 * i + b);
    }
}

static void dma_spu(u32 chcr, void* buffer) {
    REG32(DPCR) |= 0x00080000u;  // channel 4 on
    REG32(SPU_MADR) = (u32)buffer & 0xFFFFFFu;
    REG32(SPU_BCR) = 4u | (3u << 16);  // three blocks of four words
    REG32(SPU_CHCR) = chcr;
    int n = 0;
    while ((REG32(SPU_CHCR) & 0x01000000u) && ++n < WAIT_LIMIT) {
    }
}

int main(void) {
    make_sample();
    SPU(CTRL) = 0;
    SPU(XFER_ADDR) = 0x1000 / 8;
    for (int i = 0; i < 48; i += 2) SPU(XFER_DATA) = (u16)(sample[i] | sample[i + 1] << 8);

    SPU(XFER_ADDR) = 0x2000 / 8;
    SPU(CTRL) = 0x0020;  // DMA write mode
    dma_spu(0x01000201u, sample);
    SPU(XFER_ADDR) = 0x1000 / 8;
    SPU(CTRL) = 0x0030;  // DMA read mode
    dma_spu(0x01000200u, readback);
    bios_printf("readback %s\n", bios_memcmp(readback, sample, 48) == 0 ? "ok" : "differs");

    VOICE0(0x0) = 0x3FFF;
    VOICE0(0x2) = 0x3FFF;
    VOICE0(0x4) = 0x1000;       // one sample per output frame
    VOICE0(0x6) = 0x1000 / 8;   // start
    VOICE0(0x8) = 0x000F;       // attack and decay at the fastest rates, sustain level 15
    VOICE0(0xA) = 0x0000;       // sustain rises to the top; release at the fastest rate
    SPU(MAIN_L) = 0x3FFF;
    SPU(MAIN_R) = 0x3FFF;
    SPU(IRQ_ADDR) = 0x1020 / 8;  // the last block
    SPU(CTRL) = 0xC040;          // enable, unmute, sound RAM interrupt
    SPU(KON) = 1;

    int n = 0;  // I_STAT alone: the sound chip's sample events must raise the interrupt without SPU accesses
    while (!(REG32(I_STAT) & 0x200u) && ++n < WAIT_LIMIT) {
    }
    bios_printf("irq %s stat %x endx %x\n", n < WAIT_LIMIT ? "seen" : "missing", SPU(STAT) & 0x40, SPU(ENDX));
    bios_printf("level %x repeat %x\n", VOICE0(0xC), VOICE0(0xE));
    SPU(CTRL) = 0xC000;  // acknowledge
    REG32(I_STAT) = ~0x200u;
    bios_printf("acknowledged stat %x\n", SPU(STAT) & 0x40);

    SPU(KOFF) = 1;
    n = 0;
    while (VOICE0(0xC) && ++n < WAIT_LIMIT) {
    }
    bios_printf("released %s\n", n < WAIT_LIMIT ? "yes" : "no");
    return 0;
}
