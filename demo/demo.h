// The demo disc's program: what its parts share, and the device registers it programs directly.
#ifndef VEXLAN_DEMO_H
#define VEXLAN_DEMO_H

#include "guest_devices.h"

#define REG32(address) (*(volatile u32*)(address))
#define REG16(address) (*(volatile u16*)(address))
#define REG8(address) (*(volatile u8*)(address))

#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u
#define IRQ_CDROM 0x0004u
#define DPCR 0xBF8010F0u
#define DMA_MADR(channel) (0xBF801080u + 0x10u * (channel))
#define DMA_BCR(channel) (0xBF801084u + 0x10u * (channel))
#define DMA_CHCR(channel) (0xBF801088u + 0x10u * (channel))
#define DMA_BUSY 0x01000000u
#define DMA_GPU 2
#define DMA_SPU 4
#define DMA_OTC 6

/* Pad buttons, pressed = 1 (the controller sends them active low). */
#define PAD_RIGHT 0x0020u
#define PAD_LEFT 0x0080u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u

/* The setting kept on the memory card, and what the overlay shows. */
#define COLOUR_COUNT 4
typedef struct {
    u32 colour;     /* the cube's tint, 0..COLOUR_COUNT-1 */
    int speed;      /* angle steps per frame, -SPEED_MAX..SPEED_MAX */
} Settings;
#define SPEED_MAX 8

typedef struct {
    u32 frame;         /* vblanks since the program started */
    u32 angle;         /* the cube's turn, 4096 to a full circle, kept below ANGLE_WRAP */
    const char* card;  /* what became of the save: shown in the overlay */
    u32 buttons;
} FrameState;
#define ANGLE_WRAP 16384u /* four turns: the tilt follows a quarter of the turn */

/* draw.c: the GPU and the geometry engine. */
void draw_init(void);
void draw_frame(const Settings* settings, const FrameState* state);

/* sound.c: the sound chip and the disc's audio track. */
void sound_init(void);
void sound_play(u32 colour);
void sound_cd_start(void);
void sound_cd_poll(void);

#endif
