// Slow loads whose wait the words after them absorb, carried where translated code's blocks end
// (carried_store_ops.S): into another function a jump goes to, where a device store restarts a root counter (read
// back, it shows the clock the store met) and the read's own wait goes on past the return into the caller's call and
// its delay slot; over a call into a leaf; past a return through two more branches of the caller; after loads in
// delay slots; and out of a block that falls into a return, on into the caller's loop.
#include "guest.h"

u32 carried_store(void);
u32 store_in_wait(void);
u32 carried_call(void);
u32 ret_chain(void);
u32 slot_loads(void);
u32 return_loop(void);

static void row(const char* name, u32 value) {
    guest_puts(name);
    guest_puts(" ");
    guest_put_hex(value);
    guest_puts("\n");
}

int main(void) {
    guest_puts("direct ");
    guest_put_hex(store_in_wait());  // entered on its own: a function of its own for the translator too
    guest_puts("\ncarried ");
    guest_put_hex(carried_store());  // the read's wait goes on into the call and the slot that takes its value
    guest_puts("\ncarried again ");
    guest_put_hex(carried_store());  // the lines are cached now
    guest_puts("\n");
    row("call", carried_call());
    row("call again", carried_call());
    row("return", ret_chain());
    row("return again", ret_chain());
    row("slot loads", slot_loads());
    row("return loop", return_loop());
    return 0;
}
