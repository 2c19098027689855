// Root-counter interrupts at two programmed rates, counted over 30 frames: counter 0 on the guest clock with target
// 0xC000 and counter 2 on the clock / 8 with target 0x1000. Prints the counts; the host checks them against the
// rates. Stopping a counter stops its interrupts.
#include "guest.h"

static volatile int ticks[3];

static void on_rcnt0(void) { ticks[0]++; }
static void on_rcnt2(void) { ticks[2]++; }

static void wait_vblanks(u32 vblank, int n) {
    while (n > 0)
        if (TestEvent(vblank)) n--;
}

int main(void) {
    EnterCriticalSection();
    u32 vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    u32 e0 = OpenEvent(RCNT_CLASS | 0, EV_SPEC_INTERRUPT, EV_MODE_CALL, on_rcnt0);
    u32 e2 = OpenEvent(RCNT_CLASS | 2, EV_SPEC_INTERRUPT, EV_MODE_CALL, on_rcnt2);
    EnableEvent(vblank);
    EnableEvent(e0);
    EnableEvent(e2);
    SetRCnt(RCNT_CLASS | 0, 0xC000, RCNT_INTERRUPT);
    SetRCnt(RCNT_CLASS | 2, 0x1000, RCNT_INTERRUPT | RCNT_SLOW_CLOCK);
    StartRCnt(RCNT_VBLANK);
    StartRCnt(RCNT_CLASS | 0);
    StartRCnt(RCNT_CLASS | 2);
    ExitCriticalSection();

    // Both counters restart at the vblank that opens the window, so the counts do not depend on how long the boot
    // and the set-up took.
    wait_vblanks(vblank, 1);
    ResetRCnt(RCNT_CLASS | 0);
    ResetRCnt(RCNT_CLASS | 2);
    int start0 = ticks[0], start2 = ticks[2];
    wait_vblanks(vblank, 30);
    int count0 = ticks[0] - start0, count2 = ticks[2] - start2;
    u32 below_target = GetRCnt(RCNT_CLASS | 2) < 0x1000;

    StopRCnt(RCNT_CLASS | 0);
    StopRCnt(RCNT_CLASS | 2);
    int stopped0 = ticks[0], stopped2 = ticks[2];
    wait_vblanks(vblank, 2);
    bios_printf("rcnt0 %d, rcnt2 %d over 30 frames\n", count0, count2);
    bios_printf("below target %d, after stop %d %d\n", below_target, ticks[0] - stopped0, ticks[2] - stopped2);
    return 0;
}
