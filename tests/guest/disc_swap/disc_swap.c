// Watches the CD-ROM drive while the player changes discs: prints the volume label of the disc in the drive, then
// asks for the drive's status a frame apart until it reports the shell open and later closed with the motor running,
// and prints the label of the disc found then. The host swaps the disc once the first label is on the console.
#include "../cd_read/cd_io.h"

// Sends a command; an unsolicited interrupt (the lid's INT5) that comes first is noted and its answer skipped.
static int lid_interrupts;
static int command(u8 cmd, const u8* params, int count) {
    CD_INDEX = 0;
    for (int i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
    int irq = wait_response();
    if (irq == 5) {
        lid_interrupts++;
        irq = wait_response();
    }
    return irq;
}

// Getstat a frame apart until the motor runs with the shell closed; 1 when it did within limit frames.
static int wait_ready(int limit) {
    for (int frame = 0; frame < limit; frame++) {
        command(0x01, 0, 0);
        if (response[0] == 0x02) return 1;
        wait_frame();
    }
    return 0;
}

// The primary volume descriptor's volume identifier (bytes 40 to 71 of sector 16), trailing blanks cut.
static void print_label(const char* what) {
    static const u8 mode[1] = {0x80};
    command(0x0E, mode, 1);
    static const u8 loc[3] = {0x00, 0x02, 0x16};
    command(0x02, loc, 3);
    command(0x06, 0, 0);
    int irq = wait_response();
    CD_INDEX = 0;
    CD_REG3 = 0x80;
    static u8 bytes[2048];
    int count = 0;
    while ((CD_INDEX & 0x40) && count < 2048) bytes[count++] = CD_REG2;
    CD_REG3 = 0x00;
    command(0x09, 0, 0);
    wait_response();
    char label[33];
    int n = 0;
    for (int i = 0; i < 32; i++) label[i] = (char)bytes[40 + i];
    for (n = 32; n > 0 && label[n - 1] == ' '; n--) {
    }
    label[n] = 0;
    bios_printf("%s label %s int%d %d bytes\n", what, label, irq, count);
}

int main(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;  // whatever the boot left
    CD_REG2 = 0x1F;  // all response types flagged
    if (!wait_ready(180)) bios_printf("the drive never got ready\n");
    print_label("first");
    int open_seen = 0, frames = 0;
    for (; frames < 1200; frames++) {
        command(0x01, 0, 0);
        if (response[0] & 0x10) open_seen = 1;
        if (open_seen && response[0] == 0x02) break;
        wait_frame();
    }
    bios_printf("shell open seen %d, closed and spinning %d, lid interrupts %d\n", open_seen, frames < 1200,
                lid_interrupts > 0);
    print_label("after the change");
    bios_printf("timeouts %d\n", timeouts);
    return 0;
}
