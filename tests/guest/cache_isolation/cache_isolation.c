// Code rewritten in RAM and run again after the cache-isolation sequence: the rewritten function runs, and the
// stores the sequence makes while the cache is isolated never reach the first 4 KiB of RAM.
#include "guest.h"

#define LI_V0(n) (0x24020000u | (n)) /* addiu v0, zero, n */

void isolate_and_clear(void);

// A function of two words the program rewrites: "jr ra; addiu v0, zero, n".
static u32 code[2] = {0x03E00008u, LI_V0(1)};

static u32 low_ram_sum(void) {
    u32 sum = 0;
    for (u32 a = 0; a < 0x1000; a += 4) sum = (sum << 1 | sum >> 31) ^ *(volatile u32*)(0x80000000u + a);
    return sum;
}

int main(void) {
    u32 (*fn)(void) = (u32 (*)(void))code;
    const u32 before = fn();
    EnterCriticalSection();
    const u32 sum = low_ram_sum();
    code[1] = LI_V0(2);
    isolate_and_clear();
    const int kept = low_ram_sum() == sum;
    ExitCriticalSection();
    const u32 after = fn();
    bios_printf("function %d then %d, low RAM kept %d\n", before, after, kept);
    return 0;
}
