// The pad services: buffers given to InitPAD are filled at each vblank once StartPAD ran, and only then; a program
// waiting for its buffer to change proceeds. StopPAD stops the filling; PAD_init2 fills the kernel's own buffers and
// stores PAD_dr's button word at each vblank. What the controllers answered is printed for the host to check.
#include "guest_devices.h"

#define SENTINEL 0xAA
#define WAIT_VBLANKS 10

static u8 pad1[34], pad2[34];
static u32 vsync;

static void print_buffer(const char* name, const u8* buffer) {
    u32 length = buffer[0] == 0x00 ? 2 + ((buffer[1] & 15) ? (buffer[1] & 15) * 2 : 32) : 1;
    bios_printf("%s", name);
    for (u32 i = 0; i < length; i++) bios_printf(" %02x", buffer[i]);
    bios_printf("\n");
}

// Waits for the next vblank event; counts the buffer changes seen before it was delivered.
static void wait_vblank(u32* early_changes) {
    for (;;) {
        u8 before = pad1[0];
        if (TestEvent(vsync)) return;
        if (before != SENTINEL) ++*early_changes;
    }
}

int main(void) {
    EnterCriticalSection();
    vsync = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    EnableEvent(vsync);
    InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_printf("after InitPAD: %02x %02x\n", pad1[0], pad2[0]);
    pad1[0] = pad2[0] = SENTINEL;
    StartPAD();
    ExitCriticalSection();

    // The first vblank after StartPAD fills both buffers; in between, nothing touches them.
    u32 early = 0, refills = 0;
    wait_vblank(&early);
    print_buffer("pad1", pad1);
    print_buffer("pad2", pad2);
    u8 first[sizeof pad1];
    bios_memcpy(first, pad1, sizeof pad1);
    for (int frame = 0; frame < WAIT_VBLANKS; frame++) {
        pad1[0] = SENTINEL;
        wait_vblank(&early);
        refills += pad1[0] != SENTINEL;
    }
    bios_printf("refilled %d of %d vblanks, changed between vblanks %d, same answer %d\n", refills, WAIT_VBLANKS,
                early, !bios_memcmp(first, pad1, sizeof pad1));

    StopPAD();
    pad1[0] = SENTINEL;
    for (int frame = 0; frame < 3; frame++) wait_vblank(&early);
    bios_printf("after StopPAD: %02x\n", pad1[0]);

    u32 buttons = 0x12345678u;
    bios_printf("PAD_init2 bad type %d, ", PAD_init2(0x10000000u, &buttons, 0, 0));
    bios_printf("good type %d\n", PAD_init2(0x20000001u, &buttons, 0, 0));
    buttons = 0x12345678u;
    wait_vblank(&early);
    wait_vblank(&early);
    bios_printf("PAD_dr %08x, stored %08x\n", PAD_dr(), buttons);
    StopPAD();
    CloseEvent(vsync);
    return 0;
}
