// What the kernel's pad, memory-card and file services share: the serial port as they drive it, sector transfers
// with the cards, the card file system's cache, the drivers, and the one entry kernel.c calls at boot.
#ifndef VEXLAN_BIOS_DEVICES_H
#define VEXLAN_BIOS_DEVICES_H

#include "kernel.h"

typedef unsigned char u8;
typedef unsigned short u16;

/* Each file's share of devices_install. */
void pad_install(void);
void card_install(void);
void fs_install(void);

/* Whether the vblank poll reads the pads: set by InitPAD, chosen by InitCARD(pad_enable). */
extern u32 pad_enable_flag;
/* StartPAD and StartCARD: the pad and card handler goes on its priority chain, the vblank handler leaves the vblank
 * to it, and the vblank interrupt and interrupts are on. */
#define PAD_CARD_PRIORITY 2u
void pad_card_handler_start(void);

/* DeliverEvent through the B0 table, so a replaced entry is honoured. */
static inline void deliver(u32 event_class, u32 spec) { ((u32(*)(u32, u32))b0_table[0x07])(event_class, spec); }

/* Memory-card events: SwCARD for the file and directory level, HwCARD for sector transfers. */
#define CLASS_SW_CARD 0xF4000001u
#define CLASS_HW_CARD 0xF0000011u
#define SPEC_IO_END 0x0004u
#define SPEC_TIMEOUT 0x0100u
#define SPEC_NEW_CARD 0x2000u
#define SPEC_ERROR 0x8000u

#define IRQ_VBLANK 0x0001u
#define IRQ_SIO 0x0080u

/* ---- sio_port.c: SIO0 driven by polling ---- */

/* Nonzero while a card transfer owns the port at program level; the vblank pad poll skips that frame. */
extern volatile u32 sio_busy;
void sio_select(u32 slot);  /* 0: port 1, 1: port 2 */
void sio_deselect(void);
/* Sends one byte and stores the answer; 1 when the device acknowledged (it has more to say). */
u32 sio_exchange(u32 out, u8* in);
/* The last byte of an access: no acknowledge follows it. Returns the answer. */
u32 sio_exchange_last(u32 out);
/* Turns interrupts on (SR IEc and the hardware line) with the given I_MASK lines, as the start services do. */
void enable_interrupt_lines(u32 lines);

/* ---- card.c: sector transfers ---- */

enum { CARD_OK = 0, CARD_ABSENT = 1, CARD_FAILED = 2, CARD_UNFORMATTED = 3 };
#define CARD_SECTORS 0x400u
#define CARD_SECTOR_BYTES 0x80u
#define CARD_FLAG_NEW 0x08u  /* the card was inserted and not written since */

/* One 128-byte sector read ('R') or written ('W') on the card at port (0x00 slot 1, 0x10 slot 2); the card's flag
 * byte goes to *flag. CARD_OK, CARD_ABSENT or CARD_FAILED. */
u32 card_transfer(u32 port, u32 command, u32 sector, u8* data, u8* flag);
/* Resets a card's new-card flag by writing sector 0x3F back unchanged. */
u32 card_clear_flag(u32 port);
/* card_auto's switch: format a card whose header frame is not "MC" when its directory loads. */
extern u32 card_auto_format;

/* ---- card_fs.c: the "bu" device ---- */

void card_fs_forget(u32 port);  /* drops the cached directory: the next access reads it from the card again */
u32 card_fs_load(u32 port);     /* reads the directory now: CARD_OK, or why not */
extern const u32 card_device[];

/* ---- cdrom_dev.c: the "cdrom" device ---- */

extern const u32 cdrom_device[];

#endif
