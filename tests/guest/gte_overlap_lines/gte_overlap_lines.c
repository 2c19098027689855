// Engine reads whose overlap meets instruction-cache refills (overlap_ops.S), run once from lines never fetched
// before: the value read back, then an exit the runners compare.
#include "guest.h"

u32 overlap_lines(void);

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  // COP2 usable
    guest_puts("overlap ");
    guest_put_hex(overlap_lines());
    guest_puts("\n");
    return 0;
}
