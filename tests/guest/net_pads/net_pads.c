// Plays with both pads for ever: at each vblank it folds what the two controllers answered into a running sum and
// busies itself for a time that depends on the buttons held, so a machine that saw other inputs than its peer's
// drifts in cycles, program counter and RAM at once. Every 256 vblanks it prints the sum. The runner's frame limit
// stops it.
#include "guest_devices.h"

static u8 pad1[34], pad2[34];

int main(void) {
    EnterCriticalSection();
    u32 vsync = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    EnableEvent(vsync);
    InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    StartPAD();
    ExitCriticalSection();
    u32 sum = 0x811C9DC5u, frames = 0;
    volatile u32 work = 0;
    for (;;) {
        while (!TestEvent(vsync)) {
        }
        const u32 b1 = pad1[2] | (u32)pad1[3] << 8, b2 = pad2[2] | (u32)pad2[3] << 8;
        sum = (sum ^ b1) * 16777619u;
        sum = (sum ^ b2) * 16777619u;
        for (u32 i = 0; i < (~b1 & 0x0FFFu) + (~b2 & 0x0FFFu); i++) work += i;
        if ((++frames & 255) == 0) bios_printf("net_pads %u %08x\n", frames, sum);
    }
    return 0;
}
