// Runs a random program of random_blocks.py three rounds and prints what its registers added up to; the runners
// compare that, the registers, RAM and the guest cycle count at the end.
#include "guest.h"

u32 random_blocks(u32 rounds);

int main(void) {
    guest_puts("random blocks ");
    guest_put_hex(random_blocks(3));
    guest_puts("\n");
    return 0;
}
