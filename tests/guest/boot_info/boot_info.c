// Reports what the BIOS set up before starting it: the stack page it runs on and the number of thread and event
// control blocks the kernel keeps. Exits with status 0.
#include "guest.h"

int main(void) {
    u32 sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    u32 tcbs = *(volatile u32*)0x80000114u / 192u;
    u32 evcbs = *(volatile u32*)0x80000124u / 28u;
    bios_printf("boot_info stack page %x tcb %d evcb %d\n", sp >> 12, tcbs, evcbs);
    return 0;
}
