// Reads two sectors through the CD-ROM registers, as a CD library does with interrupts masked: send a command,
// poll the flag register for the response, read it, acknowledge. It first waits for the drive's start-up: the shell
// reported open once after power-on, then Getstat a frame apart until the motor runs. Sector 16 is read byte by byte from the data FIFO,
// sector 17 by DMA channel 3. Prints every response and a sum of each sector; the host checks them.
#include "cd_io.h"

#define D3_MADR (*(volatile u32*)0xBF8010B0)
#define D3_BCR (*(volatile u32*)0xBF8010B4)
#define D3_CHCR (*(volatile u32*)0xBF8010B8)
#define DPCR (*(volatile u32*)0xBF8010F0)

static void print_response(const char* name, int irq) {
    bios_printf("%s int%d", name, irq);
    for (int i = 0; i < response_count; i++) bios_printf(" %02x", response[i]);
    bios_printf("\n");
}

static int command(const char* name, u8 cmd, const u8* params, int count) {
    CD_INDEX = 0;
    for (int i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
    int irq = wait_response();
    print_response(name, irq);
    return irq;
}

static void request_data(int on) {
    CD_INDEX = 0;
    CD_REG3 = on ? 0x80 : 0x00;
}

static u32 sum_bytes(const u8* p, int n) {
    u32 sum = 0;
    for (int i = 0; i < n; i++) sum = sum * 31 + p[i];
    return sum;
}

// Getstat a frame apart until the motor runs with the shell closed (a shell open for half a second: no disc); prints
// that answer.
static void wait_spin_up(void) {
    for (int frame = 0; frame < 180 && !(frame >= 30 && (response[0] & 0x10)); frame++) {
        CD_INDEX = 0;
        CD_REG1 = 0x01;
        int irq = wait_response();
        if (response[0] == 0x02) {
            print_response("spun up", irq);
            return;
        }
        wait_frame();
    }
    timeouts++;
}

static u32 sector_words[512];

int main(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;  // whatever the boot left
    CD_REG2 = 0x1F;  // all response types flagged

    command("getstat", 0x01, 0, 0);
    wait_spin_up();
    static const u8 mode[1] = {0x80};
    command("setmode", 0x0E, mode, 1);
    static const u8 loc[3] = {0x00, 0x02, 0x16};  // LBA 16
    command("setloc", 0x02, loc, 3);
    command("readn", 0x06, 0, 0);

    // Sector 16, byte by byte; then sector 17, after which the drive is paused and the sector taken by DMA. The
    // prints wait until the end so that no sector arrives while one is being taken.
    int irq16 = wait_response();
    request_data(1);
    static u8 bytes[2048];
    int count = 0;
    while ((CD_INDEX & 0x40) && count < 2048) bytes[count++] = CD_REG2;
    request_data(0);
    int irq17 = wait_response();
    u8 stat17 = response[0];
    command("pause", 0x09, 0, 0);
    print_response("paused", wait_response());
    request_data(1);
    DPCR |= 0x8000;  // channel 3 enabled
    D3_MADR = (u32)sector_words;
    D3_BCR = 0x00010200;  // one block of 512 words
    D3_CHCR = 0x11000000;
    int n = 0;
    while ((D3_CHCR & 0x01000000) && ++n < WAIT_LIMIT) {
    }
    if (n >= WAIT_LIMIT) timeouts++;
    request_data(0);
    const u8* dma = (const u8*)sector_words;
    bios_printf("sector 16 int%d fifo %d bytes %02x %02x sum %08x\n", irq16, count, bytes[0], bytes[2047],
                sum_bytes(bytes, count));
    bios_printf("sector 17 int%d stat %02x dma %02x %02x sum %08x\n", irq17, stat17, dma[0], dma[2047],
                sum_bytes(dma, 2048));
    command("getlocl", 0x10, 0, 0);
    bios_printf("timeouts %d\n", timeouts);
    return 0;
}
