// The boot shell of the project's own BIOS: starts the PS-X EXE a loader placed in RAM, else idles.
#include "openbios_layout.h"

typedef unsigned int u32;

#define WORD(address) (*(volatile u32*)(address))

void shell_main(void) {
    u32 header = WORD(OPENBIOS_VAR_BOOT_EXE);
    if (header) {
        u32 entry = WORD(header + 0x10);
        u32 gp = WORD(header + 0x14);
        u32 sp = WORD(header + 0x30) + WORD(header + 0x34);
        if (!sp) sp = 0x801FFF00u;
        __asm__ volatile("move $gp, %0\n\tmove $sp, %1\n\tjr %2\n\tnop" : : "r"(gp), "r"(sp), "r"(entry));
    }
    for (;;) {
    }
}
