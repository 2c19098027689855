// A program for mods to patch: it prints what bonus() returns (0x5A17 as built; a patch of the instruction that loads
// it changes the line), spends a few frames, and exits with 0.
#include "guest.h"

__attribute__((noinline)) static u32 bonus(void) {
    u32 value;
    __asm__ volatile("li %0, 0x5A17" : "=r"(value));  // the instruction word 0x24xx5A17 a patch finds
    return value;
}

int main(void) {
    guest_puts("bonus ");
    guest_put_hex(bonus());
    guest_puts("\n");
    volatile u32 sink = 0;
    for (u32 i = 0; i < 600000; i++) sink += i;
    guest_puts("done\n");
    return 0;
}
