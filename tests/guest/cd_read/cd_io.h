// The CD-ROM drive's registers as the guest test programs poll them with interrupts masked: wait for an interrupt
// flag, read the response, acknowledge; and a wait for the next vblank request. Timeouts are counted, not fatal.
#pragma once
#include "guest.h"

#define CD_INDEX (*(volatile u8*)0xBF801800)
#define CD_REG1 (*(volatile u8*)0xBF801801)
#define CD_REG2 (*(volatile u8*)0xBF801802)
#define CD_REG3 (*(volatile u8*)0xBF801803)
#define I_STAT (*(volatile u32*)0xBF801070)

#define WAIT_LIMIT 2000000

static int timeouts;
static u8 response[16];
static int response_count;

// Waits for an interrupt flag, reads the response and acknowledges; returns the interrupt number.
static int wait_response(void) {
    int n = 0;
    CD_INDEX = 1;
    while (!(CD_REG3 & 7) && ++n < WAIT_LIMIT) {
    }
    if (n >= WAIT_LIMIT) timeouts++;
    int irq = CD_REG3 & 7;
    CD_INDEX = 0;
    response_count = 0;
    while ((CD_INDEX & 0x20) && response_count < 16) response[response_count++] = CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
    return irq;
}

// Waits for the next vblank request.
static void wait_frame(void) {
    I_STAT = ~1u;
    int n = 0;
    while (!(I_STAT & 1) && ++n < WAIT_LIMIT) {
    }
    if (n >= WAIT_LIMIT) timeouts++;
}
