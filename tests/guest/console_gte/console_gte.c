// Geometry-engine commands run from code written into RAM: for each case of the table the test places at
// 0x80100000, the program writes the register moves and the command word at 0x80180000, past the table, flushes the
// instruction cache and calls it, then compares the 64 registers read back with the table's. Prints each differing case with the
// registers that differ, then the totals.
#include "guest.h"

typedef struct GteCase {
    u32 number, command;
    u32 in[64], out[64];
} GteCase;

#define TABLE ((const volatile u32*)0x80100000u) /* u32 count, then the cases */

enum { kT0 = 8, kA0 = 4, kA1 = 5 };

#define CODE ((u32*)0x80180000u) /* 64 * 3 + 6 + 64 * 3 + 2 words */
static u32 s_got[64];

static u32 lw(u32 base, u32 offset) { return 0x8C000000u | base << 21 | kT0 << 16 | offset; }
static u32 sw(u32 base, u32 offset) { return 0xAC000000u | base << 21 | kT0 << 16 | offset; }
// mtc2 0x48800000, ctc2 0x48C00000, mfc2 0x48000000, cfc2 0x48400000: t0 and GTE register r
static u32 move(u32 form, u32 r) { return form | kT0 << 16 | (r & 31u) << 11; }

// in: a0 = the case's inputs, a1 = where the results go.
static void write_code(u32 command) {
    u32 n = 0;
    for (u32 r = 0; r < 64; r++) {
        CODE[n++] = lw(kA0, 4 * r);
        CODE[n++] = 0;  // the load's delay slot
        CODE[n++] = move(r < 32 ? 0x48800000u : 0x48C00000u, r);
    }
    CODE[n++] = 0;
    CODE[n++] = 0;
    CODE[n++] = 0x4A000000u | (command & 0x1FFFFFFu);
    CODE[n++] = 0;
    CODE[n++] = 0;
    CODE[n++] = 0;
    for (u32 r = 0; r < 64; r++) {
        CODE[n++] = move(r < 32 ? 0x48000000u : 0x48400000u, r);
        CODE[n++] = 0;  // the move's delay slot
        CODE[n++] = sw(kA1, 4 * r);
    }
    CODE[n++] = 0x03E00008u;  // jr ra
    CODE[n++] = 0;
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  // COP2 usable
    const u32 count = TABLE[0];
    const GteCase* cases = (const GteCase*)(TABLE + 1);
    u32 differing = 0;
    for (u32 c = 0; c < count; c++) {
        const GteCase* k = &cases[c];
        write_code(k->command);
        bios_flush_cache();
        ((void (*)(const u32*, u32*))CODE)(k->in, s_got);
        int same = 1;
        for (u32 r = 0; r < 64; r++) same &= s_got[r] == k->out[r];
        if (same) continue;
        differing++;
        bios_printf("gte case %d differs:", k->number);
        for (u32 r = 0; r < 64; r++)
            if (s_got[r] != k->out[r]) bios_printf(" %d", r);
        bios_printf("\n");
    }
    bios_printf("gte cases %d, differing %d\n", count, differing);
    return 0;
}
