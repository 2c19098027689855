// Device loads as the last word of a line, the branch at the next line's start going on in that line
// (line_end_load_ops.S): the words after the refill absorb the load's wait as far as the next line's refill, on the
// way the translated code expects and on the other.
#include "guest.h"

u32 line_end_on(void);
u32 line_end_elsewhere(void);

int main(void) {
    guest_puts("line end on ");
    guest_put_hex(line_end_on());
    guest_puts("\nline end elsewhere ");
    guest_put_hex(line_end_elsewhere());
    guest_puts("\n");
    return 0;
}
