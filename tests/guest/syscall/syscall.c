// Critical sections keep interrupts out, and a system call the CPU side does not handle reaches the kernel, which
// turns it into an event whose handler runs and returns past the syscall.
#include "guest.h"

static volatile int handler_calls;

static void on_syscall(void) { handler_calls++; }

// Burns about n guest cycles.
static void spin(int n) {
    for (volatile int i = 0; i < n; i++) {
    }
}

int main(void) {
    ExitCriticalSection();
    u32 outer = EnterCriticalSection();
    u32 inner = EnterCriticalSection();
    bios_printf("critical section: enter %d, nested enter %d\n", outer, inner);

    u32 vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    EnableEvent(vblank);
    StartRCnt(RCNT_VBLANK);
    spin(200000);  // several frames with interrupts masked
    bios_printf("vblank inside: %d\n", TestEvent(vblank));
    ExitCriticalSection();
    int waited = 0;
    while (!TestEvent(vblank) && waited < 1000000) waited++;
    bios_printf("vblank after exit: %d\n", waited < 1000000);
    StopRCnt(RCNT_VBLANK);

    u32 event = OpenEvent(EV_CLASS_SYSCALL, EV_SPEC_SYSCALL, EV_MODE_CALL, on_syscall);
    EnableEvent(event);
    u32 kept = 0x1234567u + (u32)handler_calls;  // a live value across the exception
    guest_syscall(0x40);
    guest_syscall(0);  // function 0 is no function: no event
    bios_printf("syscall handler calls %d, value kept %d\n", handler_calls, kept == 0x1234567u);
    return 0;
}
