// When a root counter's target interrupt arrives after the target is set. Counter 2 counts the system clock from
// the write of its mode; the program then waits on a RAM flag, touching no device, and the handler on the BIOS's
// priority-0 chain reads the count it finds. Prints, per target, how many cycles past the target the handler read
// the count: the same for every target on the console (the time from the interrupt to the handler).
#include "bios_kernel.h"

#define T2_COUNT (*(volatile u32*)0xBF801120u)
#define T2_MODE (*(volatile u32*)0xBF801124u)
#define T2_TARGET (*(volatile u32*)0xBF801128u)
#define IRQ_T2 0x40u
#define MODE_IRQ_ON_TARGET 0x10u

static volatile u32 fired, count_seen;

static u32 t2_claim(void) { return (I_STAT & I_MASK & IRQ_T2) ? 1 : 0; }
static u32 t2_handle(u32 claimed) {
    if (claimed) {
        count_seen = T2_COUNT;
        T2_MODE = 0;  // no further interrupts
        I_STAT = ~IRQ_T2;
        fired = 1;
    }
    return 0;
}
static IntRP t2_element = {0, t2_handle, t2_claim, 0};

int main(void) {
    static const u32 targets[] = {40, 300, 2000, 9000, 20000, 60000};
    EnterCriticalSection();
    SysEnqIntRP(0, &t2_element);
    const u32 saved_mask = I_MASK;
    I_MASK = IRQ_T2;  // nothing else interrupts the waits
    ExitCriticalSection();
    for (u32 i = 0; i < sizeof targets / sizeof targets[0]; i++) {
        fired = 0;
        T2_TARGET = targets[i];
        T2_MODE = MODE_IRQ_ON_TARGET;  // system clock, free run, the count starts from 0
        u32 spins = 0;
        while (!fired && ++spins < 1000000u) {
        }
        if (fired) bios_printf("target %5d: handler %d cycles later\n", targets[i], count_seen - targets[i]);
        else bios_printf("target %5d: no interrupt\n", targets[i]);
    }
    EnterCriticalSection();
    I_MASK = saved_mask;
    SysDeqIntRP(0, &t2_element);
    ExitCriticalSection();
    bios_printf("Done.\n");
    return 0;
}
