// A slow load's wait carried through a call into a leaf and back (leaf_wait_ops.S).
#include "guest.h"

u32 leaf_wait(void);

int main(void) {
    guest_puts("leaf wait ");
    guest_put_hex(leaf_wait());
    guest_puts("\n");
    return 0;
}
