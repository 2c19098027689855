// _96_init (CdInit) and _96_remove (CdRemove): the kernel reads the disc by polling the CD-ROM controller, so
// starting the drive means resetting it through its registers (Init, answered first and again when done) with DMA
// channel 3 switched on; there are no interrupt handlers to install or remove.
#include "kernel.h"

#define CD_STATUS (*(volatile unsigned char*)0xBF801800u)
#define CD_REG1 (*(volatile unsigned char*)0xBF801801u)
#define CD_REG2 (*(volatile unsigned char*)0xBF801802u)
#define CD_REG3 (*(volatile unsigned char*)0xBF801803u)
#define CD_STATUS_RESPONSE 0x20u  /* unread response bytes */
#define CD_INIT 0x0Au
#define CD_ACK_ALL_AND_PARAMS 0x5Fu
#define CD_INT_ENABLE_ALL 0x1Fu
#define DPCR 0xBF8010F0u
#define DPCR_CDROM_ENABLE 0x8000u
/* Init answers within milliseconds; this many polls is several seconds of guest time. */
#define CD_POLL_LIMIT 0x04000000u

// The next response's interrupt type (0 when none came), acknowledged with its bytes discarded.
static u32 cd_acknowledged_response(void) {
    CD_STATUS = 1;
    u32 type = 0;
    for (u32 n = 0; n < CD_POLL_LIMIT && !type; n++) type = CD_REG3 & 7u;
    for (u32 n = 0; n < 16 && (CD_STATUS & CD_STATUS_RESPONSE); n++) (void)CD_REG1;
    CD_REG3 = CD_ACK_ALL_AND_PARAMS;
    return type;
}

// A(54h) and A(71h): 1 when the drive answered Init twice (accepted, then done), 0 otherwise.
static u32 cd_init(void) {
    WORD(DPCR) |= DPCR_CDROM_ENABLE;
    CD_STATUS = 1;
    CD_REG3 = CD_ACK_ALL_AND_PARAMS;
    CD_REG2 = CD_INT_ENABLE_ALL;
    CD_STATUS = 0;
    CD_REG1 = CD_INIT;
    return cd_acknowledged_response() == 3 && cd_acknowledged_response() == 2;
}

void cd_init_install(void) {
    a0_table[0x54] = (u32)cd_init;
    a0_table[0x71] = (u32)cd_init;
    a0_table[0x56] = (u32)return_zero;
    a0_table[0x72] = (u32)return_zero;
}
