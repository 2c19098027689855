// The six event functions on their own: opening until the array is full, freeing and reusing a block, the ready
// state that TestEvent consumes, disabled events, handlers called by DeliverEvent, and descriptors out of range.
#include "guest.h"

#define CLASS 0xF4000001u
#define SPEC 0x0004u

static volatile int handler_calls;

static void on_event(void) { handler_calls++; }

int main(void) {
    u32 events[17];
    int opened = 0;
    while (opened < 17 && (events[opened] = OpenEvent(CLASS, SPEC, EV_MODE_MARK, 0)) != 0xFFFFFFFFu) opened++;
    bios_printf("opened %d, first %x, last %x, full %x\n", opened, events[0], events[opened - 1], events[opened]);
    bios_printf("close 3: %d, reopen %x\n", CloseEvent(0xF1000003u), OpenEvent(CLASS, SPEC, EV_MODE_MARK, 0));
    for (int i = 0; i < opened; i++) CloseEvent(events[i]);

    u32 mark = OpenEvent(CLASS, SPEC, EV_MODE_MARK, 0);
    u32 call = OpenEvent(CLASS, SPEC, EV_MODE_CALL, on_event);
    DeliverEvent(CLASS, SPEC);
    bios_printf("disabled: test %d, calls %d\n", TestEvent(mark), handler_calls);
    EnableEvent(mark);
    EnableEvent(call);
    bios_printf("enabled, nothing delivered: test %d\n", TestEvent(mark));
    DeliverEvent(CLASS, SPEC + 1);
    DeliverEvent(CLASS, SPEC);
    u32 first = TestEvent(mark), second = TestEvent(mark);
    bios_printf("delivered: test %d then %d, calls %d\n", first, second, handler_calls);
    DisableEvent(call);
    DeliverEvent(CLASS, SPEC);
    bios_printf("handler disabled: calls %d, mark ready %d\n", handler_calls, TestEvent(mark));
    bios_printf("out of range: close %d, test %d, enable %d\n", CloseEvent(0xF1000010u), TestEvent(0xF1000010u),
                EnableEvent(0xF1000010u));
    CloseEvent(mark);
    CloseEvent(call);
    return 0;
}
