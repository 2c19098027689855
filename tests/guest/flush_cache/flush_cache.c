// FlushCache after rewriting code: the rewritten function runs, and the cache flush leaves SR, the kernel's vectors
// in low RAM and the BIOS calls intact.
#include "guest.h"

#define LI_V0(n) (0x24020000u | (n))  /* addiu v0, zero, n */

// A function of two words the program rewrites: "jr ra; addiu v0, zero, n".
static u32 code[2] = {0x03E00008u, LI_V0(1)};

static u32 read_sr(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    return sr;
}

int main(void) {
    ExitCriticalSection();
    u32 (*fn)(void) = (u32 (*)(void))code;
    u32 before = fn();
    u32 vectors[20];
    for (int i = 0; i < 20; i++) vectors[i] = ((volatile u32*)0x80000080u)[i];
    u32 sr = read_sr();

    code[1] = LI_V0(2);
    bios_flush_cache();
    u32 after = fn();

    int vectors_kept = 1;
    for (int i = 0; i < 20; i++) vectors_kept &= vectors[i] == ((volatile u32*)0x80000080u)[i];
    bios_printf("function %d then %d, SR kept %d, vectors kept %d\n", before, after, read_sr() == sr, vectors_kept);
    return 0;
}
