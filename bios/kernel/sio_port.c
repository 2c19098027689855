// The serial port SIO0 as the pad and memory-card services drive it: a port selected, bytes exchanged one at a time,
// each answer polled, then the device's acknowledge, which says it has more to send. Polled, not interrupt driven:
// the pad poll runs inside the interrupt handler and the card transfers at program level with the SIO line masked.
#include "devices.h"

#define SIO_DATA (*(volatile u8*)0xBF801040u)
#define SIO_STAT (*(volatile u16*)0xBF801044u)
#define SIO_MODE (*(volatile u16*)0xBF801048u)
#define SIO_CTRL (*(volatile u16*)0xBF80104Au)
#define SIO_BAUD (*(volatile u16*)0xBF80104Eu)
#define STAT_TX_READY 0x0001u
#define STAT_RX_READY 0x0002u
#define STAT_ACK_IRQ 0x0200u  /* the acknowledge arrived (kept until CTRL_ACK) */
#define CTRL_TX_ENABLE 0x0001u
#define CTRL_SELECT 0x0002u
#define CTRL_ACK 0x0010u
#define CTRL_ACK_IRQ 0x1000u
#define CTRL_PORT2 0x2000u
#define MODE_8N1_X1 0x000Du
#define BAUD_250K 0x0088u

/* A byte shifts in about 1100 cycles and its acknowledge follows a few hundred later; the bounds are several times
 * that, so only an absent or silent device runs into them. */
#define RX_POLLS 4000u
#define ACK_POLLS 1200u

volatile u32 sio_busy;
static u32 ctrl_selected;

void sio_select(u32 slot) {
    SIO_MODE = MODE_8N1_X1;
    SIO_BAUD = BAUD_250K;
    ctrl_selected = CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ | (slot ? CTRL_PORT2 : 0);
    SIO_CTRL = ctrl_selected | CTRL_ACK;
}

void sio_deselect(void) {
    SIO_CTRL = 0;
    WORD(I_STAT) = ~IRQ_SIO;
}

// Sends one byte and waits for the answer; 0xFF (a floating line) when none came.
static u32 send(u32 out) {
    for (u32 n = 0; !(SIO_STAT & STAT_TX_READY) && n < RX_POLLS; n++) {
    }
    SIO_DATA = (u8)out;
    for (u32 n = 0; !(SIO_STAT & STAT_RX_READY); n++)
        if (n >= RX_POLLS) return 0xFF;
    return SIO_DATA;
}

u32 sio_exchange(u32 out, u8* in) {
    *in = (u8)send(out);
    for (u32 n = 0; !(SIO_STAT & STAT_ACK_IRQ); n++)
        if (n >= ACK_POLLS) return 0;
    SIO_CTRL = ctrl_selected | CTRL_ACK;
    WORD(I_STAT) = ~IRQ_SIO;
    return 1;
}

u32 sio_exchange_last(u32 out) { return send(out); }

void enable_interrupt_lines(u32 lines) {
    WORD(I_MASK) |= lines;
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x401u;  // IEc and the hardware interrupt line
    __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}
