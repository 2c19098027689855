// A device store the wait of an earlier slow load is still being absorbed around, in a function the load's block
// jumps to (carried_store_ops.S): the root counter it restarts, read back, shows the clock the store met. The read's
// own wait goes on past the return into the caller's call and its delay slot.
#include "guest.h"

u32 carried_store(void);
u32 store_in_wait(void);

int main(void) {
    guest_puts("direct ");
    guest_put_hex(store_in_wait());  // entered on its own: a function of its own for the translator too
    guest_puts("\ncarried ");
    guest_put_hex(carried_store());
    guest_puts("\ncarried again ");
    guest_put_hex(carried_store());  // the lines are cached now
    guest_puts("\n");
    return 0;
}
