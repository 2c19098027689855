// Events on the kernel's event control blocks in the standard layout: open, close, enable and disable them, deliver
// and undeliver, test and wait.
#include "kernel.h"

#define EVCB_WORDS 7  /* 28 bytes */

/* Event control block words. */
enum { EV_CLASS = 0, EV_STATUS = 1, EV_SPEC = 2, EV_MODE = 3, EV_HANDLER = 4 };
#define EV_FREE 0u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u
#define EVENT_HANDLE 0xF1000000u

static volatile u32 evcbs[OPENBIOS_EVCB_MAX][EVCB_WORDS];
static u32 evcb_count;

static volatile u32* event_block(u32 event) {
    u32 index = event & 0xFFFFu;
    return index < evcb_count ? evcbs[index] : 0;
}

// B(07h): mode-call events get their handler called, mode-mark events become ready.
u32 deliver_event(u32 event_class, u32 spec) {
    for (u32 i = 0; i < evcb_count; i++) {
        volatile u32* block = evcbs[i];
        if (block[EV_STATUS] != EV_ENABLED || block[EV_CLASS] != event_class || block[EV_SPEC] != spec) continue;
        if (block[EV_MODE] == EV_MODE_MARK) block[EV_STATUS] = EV_READY;
        else if (block[EV_MODE] == EV_MODE_CALL && block[EV_HANDLER]) call_event_handler(block[EV_HANDLER]);
    }
    return 0;
}

// B(20h): ready mode-mark events of the class and spec go back to waiting.
static u32 undeliver_event(u32 event_class, u32 spec) {
    for (u32 i = 0; i < evcb_count; i++) {
        volatile u32* block = evcbs[i];
        if (block[EV_STATUS] == EV_READY && block[EV_MODE] == EV_MODE_MARK && block[EV_CLASS] == event_class &&
            block[EV_SPEC] == spec)
            block[EV_STATUS] = EV_ENABLED;
    }
    return 0;
}

// C(04h): the first free block, or -1.
static u32 free_event_slot(void) {
    for (u32 i = 0; i < evcb_count; i++)
        if (evcbs[i][EV_STATUS] == EV_FREE) return i;
    return 0xFFFFFFFFu;
}

// B(08h): the first free block, disabled until EnableEvent.
static u32 open_event(u32 event_class, u32 spec, u32 mode, u32 handler) {
    u32 i = free_event_slot();
    if (i == 0xFFFFFFFFu) return i;
    volatile u32* block = evcbs[i];
    block[EV_CLASS] = event_class;
    block[EV_SPEC] = spec;
    block[EV_MODE] = mode;
    block[EV_HANDLER] = handler;
    block[EV_STATUS] = EV_DISABLED;
    return EVENT_HANDLE | i;
}

// B(09h)
static u32 close_event(u32 event) {
    volatile u32* block = event_block(event);
    if (!block) return 0;
    block[EV_STATUS] = EV_FREE;
    return 1;
}

// B(0Bh): 1 once per delivery; the event goes back to waiting.
static u32 test_event(u32 event) {
    volatile u32* block = event_block(event);
    if (!block || block[EV_STATUS] != EV_READY) return 0;
    block[EV_STATUS] = EV_ENABLED;
    return 1;
}

// B(0Ah): waits until the event is delivered (the interrupts that deliver it go on meanwhile), then as TestEvent;
// 0 at once, or as soon as it happens, for an event that is not enabled. A mode-call event never becomes ready.
static u32 wait_event(u32 event) {
    volatile u32* block = event_block(event);
    if (!block) return 0;
    for (;;) {
        u32 status = block[EV_STATUS];
        if (status == EV_READY) {
            block[EV_STATUS] = EV_ENABLED;
            return 1;
        }
        if (status != EV_ENABLED) return 0;
    }
}

// B(0Ch) and B(0Dh): an open block changes state; a free one stays free.
static u32 set_event_state(u32 event, u32 status) {
    volatile u32* block = event_block(event);
    if (!block) return 0;
    if (block[EV_STATUS] != EV_FREE) block[EV_STATUS] = status;
    return 1;
}
static u32 enable_event(u32 event) { return set_event_state(event, EV_ENABLED); }
static u32 disable_event(u32 event) { return set_event_state(event, EV_DISABLED); }

// The number of blocks in use (0: kept); every block starts free and the kernel variables publish the array.
void events_configure(u32 count) {
    if (count) evcb_count = count;
    for (u32 i = 0; i < OPENBIOS_EVCB_MAX; i++) evcbs[i][EV_STATUS] = EV_FREE;
    WORD(OPENBIOS_VAR_EVCB_BASE) = (u32)evcbs;
    WORD(OPENBIOS_VAR_EVCB_SIZE) = evcb_count * EVCB_WORDS * 4;
}

u32 events_count(void) { return evcb_count; }

void events_install(void) {
    b0_table[0x07] = (u32)deliver_event;
    b0_table[0x08] = (u32)open_event;
    b0_table[0x09] = (u32)close_event;
    b0_table[0x0A] = (u32)wait_event;
    b0_table[0x0B] = (u32)test_event;
    b0_table[0x0C] = (u32)enable_event;
    b0_table[0x0D] = (u32)disable_event;
    b0_table[0x20] = (u32)undeliver_event;
    c0_table[0x04] = (u32)free_event_slot;
}
