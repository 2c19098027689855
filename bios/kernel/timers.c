// The root counters (event class 0xF2000000 | n; n = 3 is the vblank): programming the three hardware counters and
// switching their interrupt lines. The interrupt handlers that turn them into events are the exception handler's.
#include "kernel.h"

#define CLASS_RCNT 0xF2000000u
#define RCNT_COUNT(n) (0xBF801100u + 16u * (n))
#define RCNT_MODE(n) (0xBF801104u + 16u * (n))
#define RCNT_TARGET(n) (0xBF801108u + 16u * (n))
/* SetRCnt flags: 0x0001 the slow clock (counter 2: cycles / 8; counters 0 and 1 their alternate source), 0x1000 an
 * interrupt at the target. The counter always resets at the target and repeats. */
#define RCNT_FLAG_SLOW_CLOCK 0x0001u
#define RCNT_FLAG_INTERRUPT 0x1000u
#define RCNT_MODE_BASE 0x0048u  /* reset at target, repeat */
#define RCNT_MODE_IRQ 0x0010u

u32 rcnt_irq_bit(u32 n) { return n == RCNT_VBLANK ? 1u : 0x10u << n; }

// B(02h): programs a counter's target and mode; StartRCnt enables its interrupt line.
static u32 set_rcnt(u32 spec, u32 target, u32 flags) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    if (n == RCNT_VBLANK) return 1;
    u32 mode = RCNT_MODE_BASE;
    if (flags & RCNT_FLAG_SLOW_CLOCK) mode |= n == 2 ? 0x200u : 0x100u;
    if (flags & RCNT_FLAG_INTERRUPT) mode |= RCNT_MODE_IRQ;
    WORD(RCNT_TARGET(n)) = target & 0xFFFFu;
    WORD(RCNT_MODE(n)) = mode;  // writing the mode also zeroes the count
    return 1;
}

// B(03h)
static u32 get_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    return n < RCNT_VBLANK ? WORD(RCNT_COUNT(n)) & 0xFFFFu : 0;
}

// B(04h) and B(05h)
static u32 start_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    WORD(I_MASK) |= rcnt_irq_bit(n);
    return 1;
}
static u32 stop_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    WORD(I_MASK) &= ~rcnt_irq_bit(n);
    return 1;
}

// B(06h)
static u32 reset_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    if (n < RCNT_VBLANK) WORD(RCNT_COUNT(n)) = 0;
    return 1;
}

void timers_install(void) {
    b0_table[0x02] = (u32)set_rcnt;
    b0_table[0x03] = (u32)get_rcnt;
    b0_table[0x04] = (u32)start_rcnt;
    b0_table[0x05] = (u32)stop_rcnt;
    b0_table[0x06] = (u32)reset_rcnt;
}
