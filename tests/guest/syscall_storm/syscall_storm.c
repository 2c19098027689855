// Ten thousand system calls the kernel turns into events, with the vblank interrupt running: each one's handler runs
// and returns past its syscall, so the program gets to the end with every call counted.
#include "guest.h"

#define CALLS 10000

static volatile int handler_calls;

static void on_syscall(void) { handler_calls++; }

int main(void) {
    EnterCriticalSection();
    u32 event = OpenEvent(EV_CLASS_SYSCALL, EV_SPEC_SYSCALL, EV_MODE_CALL, on_syscall);
    EnableEvent(event);
    StartRCnt(RCNT_VBLANK);
    ExitCriticalSection();

    int returned = 0;
    for (int i = 0; i < CALLS; i++) {
        guest_syscall(4 + (u32)(i & 0xFF));
        returned++;
    }
    StopRCnt(RCNT_VBLANK);
    CloseEvent(event);
    bios_printf("syscalls returned %d, handler calls %d\n", returned, handler_calls);
    return handler_calls == CALLS ? 0 : 1;
}
