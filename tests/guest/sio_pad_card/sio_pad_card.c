// Reads controller 1 and a memory-card sector through the serial-port registers, as a pad or card library does:
// select, send a byte, wait for the answer, wait for the acknowledge interrupt bit, acknowledge it. Then writes the
// next sector and prints every end status. The host prepares the card and checks the file afterwards.
#include "guest.h"

#define SIO_DATA (*(volatile u8*)0xBF801040)
#define SIO_STAT (*(volatile u16*)0xBF801044)
#define SIO_CTRL (*(volatile u16*)0xBF80104A)
#define I_STAT (*(volatile u32*)0xBF801070)

#define CTRL_SELECT 0x1003u /* TX enable, select, acknowledge interrupt enable (port 1) */
#define IRQ_SIO 0x80u
// Polls of a wait: an acknowledge comes within a few hundred cycles; a port with nothing in it times out every wait.
#define WAIT_LIMIT 20000

static int timeouts;

// Sends one byte and returns the answer; waits for the acknowledge unless this is the last byte of the access.
static u8 exchange(u8 byte, int last) {
    SIO_DATA = byte;
    int n = 0;
    while (!(SIO_STAT & 2) && ++n < WAIT_LIMIT) {
    }
    u8 answer = SIO_DATA;
    if (!last) {
        n = 0;
        while (!(I_STAT & IRQ_SIO) && ++n < WAIT_LIMIT) {
        }
        if (n >= WAIT_LIMIT) timeouts++;
        I_STAT = ~IRQ_SIO;
        SIO_CTRL = CTRL_SELECT | 0x10;
    }
    return answer;
}

static void select_port1(void) {
    SIO_CTRL = CTRL_SELECT;
}

static void deselect(void) {
    SIO_CTRL = 0;
}

int main(void) {
    I_STAT = ~IRQ_SIO;

    select_port1();
    u8 pad[5];
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    for (int i = 0; i < 5; ++i) pad[i] = exchange(poll[i], i == 4);
    deselect();
    bios_printf("pad %02x %02x buttons %04x\n", pad[1], pad[2], pad[3] | pad[4] << 8);

    // Read sector 0x10.
    select_port1();
    static const u8 head[10] = {0x81, 0x52, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
    u8 reply[10];
    for (int i = 0; i < 10; ++i) reply[i] = exchange(head[i], 0);
    u8 data[128];
    u8 sum = reply[8] ^ reply[9];
    for (int i = 0; i < 128; ++i) sum ^= data[i] = exchange(0, 0);
    u8 checksum = exchange(0, 0);
    u8 end = exchange(0, 1);
    deselect();
    bios_printf("read %02x %02x %02x %02x sector %02x%02x end %02x checksum %s\n", reply[1], reply[2], reply[3],
                reply[7], reply[8], reply[9], end, sum == checksum ? "ok" : "bad");
    bios_printf("data %02x %02x %02x %02x .. %02x\n", data[0], data[1], data[2], data[3], data[127]);

    // Write sector 0x11 with the data read, inverted.
    select_port1();
    static const u8 write_head[6] = {0x81, 0x57, 0x00, 0x00, 0x00, 0x11};
    u8 flag = 0;
    for (int i = 0; i < 6; ++i) {
        u8 r = exchange(write_head[i], 0);
        if (i == 1) flag = r;
    }
    sum = 0x00 ^ 0x11;
    for (int i = 0; i < 128; ++i) {
        u8 b = (u8)~data[i];
        sum ^= b;
        exchange(b, 0);
    }
    exchange(sum, 0);
    exchange(0, 0);
    exchange(0, 0);
    end = exchange(0, 1);
    deselect();
    bios_printf("write flag %02x end %02x\n", flag, end);
    bios_printf("timeouts %d\n", timeouts);
    return 0;
}
