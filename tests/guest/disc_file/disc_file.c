// Reads MESSAGE.TXT from the disc it booted from and prints its size and text, so a test sees which bytes the drive
// delivered for the file.
#include "guest_devices.h"

static char text[2 * 2048 + 1];

int main(void) {
    int fd = open("cdrom:\\MESSAGE.TXT;1", O_RDONLY);
    if (fd < 0) {
        bios_printf("MESSAGE.TXT: open errno %x\n", _get_errno());
        return 1;
    }
    int n = read(fd, text, 2 * 2048);
    close(fd);
    if (n < 0) {
        bios_printf("MESSAGE.TXT: read failed\n");
        return 1;
    }
    text[n] = '\0';
    bios_printf("MESSAGE.TXT %d bytes: %s\n", n, text);
    return 0;
}
