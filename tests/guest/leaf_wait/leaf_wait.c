// A slow load's wait carried through a call into a leaf and back, and from a leaf's load back through its return into
// the next call, direct or through a register (leaf_wait_ops.S).
#include "guest.h"

u32 leaf_wait(void);
u32 leaf_load(void);
u32 leaf_load_reg(void);

int main(void) {
    guest_puts("leaf wait ");
    guest_put_hex(leaf_wait());
    guest_puts("\nleaf load ");
    guest_put_hex(leaf_load());
    guest_puts("\nleaf load reg ");
    guest_put_hex(leaf_load_reg());
    guest_puts("\n");
    return 0;
}
