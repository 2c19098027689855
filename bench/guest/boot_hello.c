// The boot benchmark's program: one line through the BIOS TTY, then exit.
#include "guest.h"

int main(void) {
    guest_puts("hello from the guest\n");
    return 0;
}
