// Two threads hand control to each other with ChangeThread; each keeps its own registers and stack across switches.
#include "guest.h"

static u32 worker;
static u32 worker_stack[1024];

static void worker_body(void) {
    for (int round = 0; round < 3; round++) {
        bios_printf("worker %d\n", round);
        ChangeThread(MAIN_THREAD);
    }
    for (;;) ChangeThread(MAIN_THREAD);
}

int main(void) {
    u32 gp;
    __asm__("move %0, $gp" : "=r"(gp));
    worker = OpenThread(worker_body, (u32)&worker_stack[1020], gp);
    bios_printf("opened %x\n", worker);
    for (int round = 0; round < 3; round++) {
        bios_printf("main %d\n", round);
        if (ChangeThread(worker) != 1) return 2;
    }
    bios_printf("closed %d\n", CloseThread(worker));
    bios_printf("to a closed thread %d\n", ChangeThread(worker));
    return 0;
}
