// Words of the multiply unit inside a slow load's wait (unit_wait_ops.S): interpreted and translated, the clocks
// must end alike.
#include "guest.h"

u32 unit_wait_mult(void);
u32 unit_wait_div(void);
u32 unit_wait_read(void);
u32 unit_wait_busy(void);
u32 unit_wait_line(void);
u32 unit_wait_next(void);
u32 unit_wait_next_read(void);
u32 unit_wait_back(void);
u32 unit_wait_fall(void);
u32 unit_wait_leaf(void);

int main(void) {
    guest_puts("unit wait mult ");
    guest_put_hex(unit_wait_mult());
    guest_puts("\nunit wait div ");
    guest_put_hex(unit_wait_div());
    guest_puts("\nunit wait read ");
    guest_put_hex(unit_wait_read());
    guest_puts("\nunit wait busy ");
    guest_put_hex(unit_wait_busy());
    guest_puts("\nunit wait line ");
    guest_put_hex(unit_wait_line());
    guest_puts("\nunit wait next ");
    guest_put_hex(unit_wait_next());
    guest_puts("\nunit wait next read ");
    guest_put_hex(unit_wait_next_read());
    guest_puts("\nunit wait back ");
    guest_put_hex(unit_wait_back());
    guest_puts("\nunit wait fall ");
    guest_put_hex(unit_wait_fall());
    guest_puts("\nunit wait leaf ");
    guest_put_hex(unit_wait_leaf());
    guest_puts("\n");
    return 0;
}
