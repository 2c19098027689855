// The event functions beyond the basic six: WaitEvent (at once for a delivered event, 0 for one that is not
// enabled, and across frames for the vblank), UnDeliverEvent, and the free-slot lookups of the event and thread
// control blocks.
#include "bios_kernel.h"

#define CLASS 0xF4000002u
#define SPEC 0x0020u

static volatile int handler_calls;

static void on_vblank(void) { handler_calls++; }

int main(void) {
    u32 first_free = GetFreeEvCBSlot();
    u32 event = OpenEvent(CLASS, SPEC, EV_MODE_MARK, 0);
    bios_printf("free slot %d, then %d; free thread slot %d\n", first_free, GetFreeEvCBSlot(), GetFreeTCBSlot());
    bios_printf("wait on a disabled event %d\n", WaitEvent(event));
    EnableEvent(event);
    DeliverEvent(CLASS, SPEC);
    UnDeliverEvent(CLASS, SPEC + 1);
    int kept = TestEvent(event);
    DeliverEvent(CLASS, SPEC);
    UnDeliverEvent(CLASS, SPEC);
    int undelivered = TestEvent(event);
    DeliverEvent(CLASS, SPEC);
    int waited = WaitEvent(event);
    bios_printf("undeliver: other spec kept %d, undelivered %d; delivered then waited %d, consumed %d\n", kept,
                undelivered, waited, TestEvent(event));
    CloseEvent(event);
    bios_printf("wait on a closed event %d, out of range %d\n", WaitEvent(event), WaitEvent(0xF1000040u));

    EnterCriticalSection();
    u32 vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    u32 counter = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_CALL, on_vblank);
    EnableEvent(vblank);
    EnableEvent(counter);
    StartRCnt(RCNT_VBLANK);
    ExitCriticalSection();
    WaitEvent(vblank);
    int start = handler_calls, waits = 0;
    for (int i = 0; i < 10; i++) waits += WaitEvent(vblank);
    int frames = handler_calls - start;
    StopRCnt(RCNT_VBLANK);
    bios_printf("ten waits %d, one vblank each %d\n", waits, frames == 10);
    return 0;
}
