// A slow load in the delay slot of a branch to a line not cached yet (slot_load_line_ops.S): the words after the
// refill still absorb its wait, in the loop's first round and in the rounds after it, also where the loop's branch
// back comes right after them.
#include "guest.h"

u32 slot_load_line(void);
u32 slot_load_short(void);

int main(void) {
    guest_puts("slot load line ");
    guest_put_hex(slot_load_line());
    guest_puts("\nslot load short ");
    guest_put_hex(slot_load_short());
    guest_puts("\n");
    return 0;
}
