// A slow load in the delay slot of a branch to a line not cached yet (slot_load_line_ops.S): the words after the
// refill still absorb its wait, in the loop's first round and in the rounds after it, also where the loop's branch
// back comes right after them; and where the branch goes to a word inside a line it skips the start of. A store in
// such a branch's delay slot after a slow load meets the device at the interpreter's clock, and a load in the delay
// slot of a return or a call hands its register over to a device load that comes right after it on the other side, or
// leaves a device store there the clock the interpreter has.
#include "guest.h"

u32 slot_load_line(void);
u32 slot_load_short(void);
u32 slot_load_mid(void);
u32 slot_load_mid2(void);
u32 slot_store_timer(void);
u32 slot_load_ret(void);
u32 slot_load_call(void);
u32 slot_load_jalr(void);

int main(void) {
    guest_puts("slot load line ");
    guest_put_hex(slot_load_line());
    guest_puts("\nslot load short ");
    guest_put_hex(slot_load_short());
    guest_puts("\nslot load mid ");
    guest_put_hex(slot_load_mid());
    guest_puts("\nslot load mid2 ");
    guest_put_hex(slot_load_mid2());
    guest_puts("\nslot store timer ");
    guest_put_hex(slot_store_timer());
    guest_puts("\nslot load ret ");
    guest_put_hex(slot_load_ret());
    guest_puts("\nslot load call ");
    guest_put_hex(slot_load_call());
    guest_puts("\nslot load jalr ");
    guest_put_hex(slot_load_jalr());
    guest_puts("\n");
    return 0;
}
