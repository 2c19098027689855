// Waits for 60 vblank interrupts through the kernel's events: one event polled with TestEvent, one whose handler
// counts. Both must see every vblank exactly once.
#include "guest.h"

static volatile int handler_calls;

static void on_vblank(void) { handler_calls++; }

int main(void) {
    EnterCriticalSection();
    u32 polled = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    u32 called = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_CALL, on_vblank);
    EnableEvent(polled);
    EnableEvent(called);
    StartRCnt(RCNT_VBLANK);
    ExitCriticalSection();

    int seen = 0;
    while (seen < 60)
        if (TestEvent(polled)) seen++;
    int calls = handler_calls;
    StopRCnt(RCNT_VBLANK);
    CloseEvent(polled);
    CloseEvent(called);
    bios_printf("vblank events %d, handler calls %d\n", seen, calls);
    return calls == seen ? 0 : 1;
}
