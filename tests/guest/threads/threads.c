// Two threads hand control to each other with ChangeThread; each keeps its own registers and stack across switches,
// and vblank interrupts reach the kernel whichever thread runs.
#include "guest.h"

static u32 worker, vblank;
static u32 worker_stack[1024];
static volatile int vblanks;

static void on_vblank(void) { vblanks++; }

static void wait_vblank(void) {
    while (!TestEvent(vblank)) {
    }
}

static void worker_body(void) {
    for (int round = 0; round < 3; round++) {
        wait_vblank();
        bios_printf("worker %d, vblanks %d\n", round, vblanks);
        ChangeThread(MAIN_THREAD);
    }
    for (;;) ChangeThread(MAIN_THREAD);
}

int main(void) {
    u32 gp;
    __asm__("move %0, $gp" : "=r"(gp));
    EnterCriticalSection();
    vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    u32 counter = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_CALL, on_vblank);
    EnableEvent(vblank);
    EnableEvent(counter);
    StartRCnt(RCNT_VBLANK);
    worker = OpenThread(worker_body, (u32)&worker_stack[1020], gp);
    ExitCriticalSection();
    bios_printf("opened %x\n", worker);
    for (int round = 0; round < 3; round++) {
        wait_vblank();
        bios_printf("main %d, vblanks %d\n", round, vblanks);
        if (ChangeThread(worker) != 1) return 2;
    }
    StopRCnt(RCNT_VBLANK);
    bios_printf("closed %d\n", CloseThread(worker));
    bios_printf("to a closed thread %d\n", ChangeThread(worker));
    return 0;
}
