// Projects one vertex with RTPS, stores its screen position with SWC2, copies the word with LW/SW into a drawing
// packet and prints the packet word's address and value ("XXXXXXXX XXXXXXXX\n").
#include "guest.h"

static volatile u32 projected;
static volatile u32 packet[4];

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  // COP2 usable
    const u32 one = 0x1000, ofx = 160u << 16, ofy = 120u << 16, h = 200;
    const u32 vxy = (u32)(u16)(-3) << 16 | 7u, vz = 600;
    __asm__ volatile(
        "ctc2 %0, $0\n\tctc2 %0, $2\n\tctc2 %0, $4\n\t"
        "ctc2 $0, $1\n\tctc2 $0, $3\n\tctc2 $0, $5\n\tctc2 $0, $6\n\tctc2 $0, $7\n\t"
        "ctc2 %1, $24\n\tctc2 %2, $25\n\tctc2 %3, $26\n\t"
        "mtc2 %4, $0\n\tmtc2 %5, $1\n\tnop\n\tnop\n\t"
        "cop2 0x0080001\n\tnop\n\tnop" ::"r"(one),
        "r"(ofx), "r"(ofy), "r"(h), "r"(vxy), "r"(vz));
    __asm__ volatile("swc2 $14, 0(%0)\n\tnop" ::"r"(&projected) : "memory");
    packet[0] = 0x20FFFFFFu;
    packet[1] = projected;
    guest_put_hex((u32)&packet[1]);
    guest_puts(" ");
    guest_put_hex(packet[1]);
    guest_puts("\n");
    return 0;
}
