// Sound: a short blip made here as ADPCM blocks, sent to sound RAM by DMA channel 4 and played on voice 0 at a pitch
// that follows the cube's colour; and the disc's audio track, played by the CD-ROM drive into the sound chip's CD
// input and started again whenever it ends. The drive's answers are polled: its interrupt stays masked.
#include "demo.h"

#define SPU(offset) REG16(0xBF801C00u + (offset))
#define VOICE0_VOLUME_L 0x000
#define VOICE0_VOLUME_R 0x002
#define VOICE0_PITCH 0x004
#define VOICE0_START 0x006
#define VOICE0_ADSR1 0x008
#define VOICE0_ADSR2 0x00A
#define MAIN_VOLUME_L 0x180
#define MAIN_VOLUME_R 0x182
#define KEY_ON 0x188
#define CD_VOLUME_L 0x1B0
#define CD_VOLUME_R 0x1B2
#define TRANSFER_ADDRESS 0x1A6
#define CONTROL 0x1AA
#define CONTROL_ON 0xC001u       /* enabled, unmuted, CD audio in */
#define CONTROL_DMA_WRITE 0x0020u

#define SAMPLE_ADDRESS 0x1010u   /* in sound RAM, past the capture buffers */
#define SAMPLE_BLOCKS 28         /* of 16 bytes: 28 samples each */

#define CD_INDEX REG8(0xBF801800u)
#define CD_REG1 REG8(0xBF801801u)
#define CD_REG2 REG8(0xBF801802u)
#define CD_REG3 REG8(0xBF801803u)
#define CD_PLAY 0x03
#define CD_SETMODE 0x0E
#define CD_INT_ACKNOWLEDGE 3
#define CD_INT_DATA_END 4
#define CD_INT_ERROR 5
#define MUSIC_TRACK 0x02          /* BCD */

static u8 sample[SAMPLE_BLOCKS * 16];
static u32 music_on;

// A square wave of 16-sample period that fades out: each pair of blocks a step quieter (a larger shift), the last
// block ends the sound. Filter 0, so every nibble is the sample itself.
static void make_sample(void) {
    for (int b = 0; b < SAMPLE_BLOCKS; b++) {
        u8* block = &sample[16 * b];
        int shift = b / 2 < 12 ? b / 2 : 12;
        block[0] = (u8)shift;
        block[1] = b == SAMPLE_BLOCKS - 1 ? 0x01 : 0x00;
        for (int i = 0; i < 14; i++) block[2 + i] = (u8)((i / 4) & 1 ? 0x88 : 0x77);
    }
}

void sound_init(void) {
    make_sample();
    SPU(CONTROL) = 0;
    SPU(TRANSFER_ADDRESS) = SAMPLE_ADDRESS / 8;
    SPU(CONTROL) = CONTROL_DMA_WRITE;
    REG32(DPCR) |= 0x00080000u;
    REG32(DMA_MADR(DMA_SPU)) = (u32)sample & 0xFFFFFFu;
    REG32(DMA_BCR(DMA_SPU)) = (sizeof sample / 64) << 16 | 16;
    REG32(DMA_CHCR(DMA_SPU)) = 0x01000201u;  // from RAM, in blocks
    for (int n = 0; (REG32(DMA_CHCR(DMA_SPU)) & DMA_BUSY) && n < 1000000; n++) {
    }
    SPU(MAIN_VOLUME_L) = 0x3FFF;
    SPU(MAIN_VOLUME_R) = 0x3FFF;
    SPU(CD_VOLUME_L) = 0x3FFF;
    SPU(CD_VOLUME_R) = 0x3FFF;
    SPU(CONTROL) = CONTROL_ON;
}

void sound_play(u32 colour) {
    SPU(VOICE0_VOLUME_L) = 0x2800;
    SPU(VOICE0_VOLUME_R) = 0x2800;
    SPU(VOICE0_PITCH) = (u16)(0x0800 + 0x0200 * colour);
    SPU(VOICE0_START) = SAMPLE_ADDRESS / 8;
    SPU(VOICE0_ADSR1) = 0x000F;  // attack and decay at once, sustain at the top
    SPU(VOICE0_ADSR2) = 0x0000;
    SPU(KEY_ON) = 1;
}

// The interrupt the drive raised (0 for none), its answer read and acknowledged.
static int cd_answer(void) {
    CD_INDEX = 1;
    int irq = CD_REG3 & 7;
    if (!irq) return 0;
    CD_INDEX = 0;
    for (int n = 0; (CD_INDEX & 0x20) && n < 16; n++) (void)CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
    return irq;
}

static int cd_command(u8 command, const u8* params, int count) {
    CD_INDEX = 0;
    for (int i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = command;
    int irq = 0;
    for (int n = 0; !irq && n < 2000000; n++) irq = cd_answer();
    return irq;
}

static void play_music(void) {
    static const u8 normal_speed[1] = {0x00}, track[1] = {MUSIC_TRACK};
    cd_command(CD_SETMODE, normal_speed, 1);
    music_on = cd_command(CD_PLAY, track, 1) == CD_INT_ACKNOWLEDGE;
}

void sound_cd_start(void) {
    REG32(I_MASK) &= ~IRQ_CDROM;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;  // whatever the boot left
    CD_REG2 = 0x1F;  // every answer flagged
    // The drive's audio out: left to left and right to right at full level, nothing crossed.
    CD_INDEX = 2;
    CD_REG2 = 0x80;
    CD_REG3 = 0x00;
    CD_INDEX = 3;
    CD_REG1 = 0x80;
    CD_REG2 = 0x00;
    CD_REG3 = 0x20;  // apply
    CD_INDEX = 0;
    play_music();
    bios_printf("demo: music %s\n", music_on ? "playing from track 2" : "not available (no audio track)");
}

void sound_cd_poll(void) {
    if (music_on && cd_answer() == CD_INT_DATA_END) play_music();
}
