// The exception vector handed to cpu_catcher (catcher.S) while a CPU program's cases run, with interrupts off so
// that only the cases' own exceptions reach it.
#ifndef CONSOLE_CPU_CATCHER_H
#define CONSOLE_CPU_CATCHER_H

#include "guest.h"

extern u32 cpu_seen[4];  // exceptions taken, the last Cause, EPC and BadVaddr
void cpu_catcher(void);

static u32 s_saved_vector[4];

static inline u32 read_sr(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    return sr;
}

static inline void write_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

static inline void catcher_install(void) {
    write_sr(read_sr() & ~1u);
    volatile u32* vector = (volatile u32*)0x80000080u;
    for (int i = 0; i < 4; i++) s_saved_vector[i] = vector[i];
    const u32 catcher = (u32)cpu_catcher;
    vector[0] = 0x3C1A0000u | ((catcher + 0x8000u) >> 16);  // lui k0, hi
    vector[1] = 0x275A0000u | (catcher & 0xFFFFu);          // addiu k0, k0, lo
    vector[2] = 0x03400008u;                                // jr k0
    vector[3] = 0;
    bios_flush_cache();
}

static inline void catcher_remove(void) {
    volatile u32* vector = (volatile u32*)0x80000080u;
    for (int i = 0; i < 4; i++) vector[i] = s_saved_vector[i];
    bios_flush_cache();
}

// Whether an exception was taken since the last call.
static inline int catcher_thrown(void) {
    const int taken = cpu_seen[0] != 0;
    cpu_seen[0] = 0;
    return taken;
}

#endif
