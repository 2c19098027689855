// Prints one line through the BIOS TTY and exits with status 0.
#include "guest.h"

int main(void) {
    guest_puts("hello from the guest\n");
    return 0;
}
