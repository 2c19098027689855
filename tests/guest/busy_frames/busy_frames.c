// Deterministic work spread over about fifty frames: each round stirs a 64 KiB buffer and prints its checksum with
// the root counter 2 value, so the output depends on RAM, registers and exact cycle timing alike. Exits with 0.
#include "guest.h"

#define ROUNDS 72
#define WORDS 16384

static u32 buffer[WORDS];

int main(void) {
    volatile u32* const counter2 = (volatile u32*)0x1F801120;
    u32 seed = 0x12345678;
    for (u32 round = 0; round < ROUNDS; round++) {
        for (u32 i = 0; i < WORDS; i++) {
            seed = seed * 1664525u + 1013904223u;
            buffer[(i * 7919u) % WORDS] ^= seed;
        }
        u32 sum = 0;
        for (u32 i = 0; i < WORDS; i++) sum = ((sum << 1) | (sum >> 31)) ^ buffer[i];
        guest_puts("round ");
        guest_put_hex(round);
        guest_puts(" sum ");
        guest_put_hex(sum);
        guest_puts(" t2 ");
        guest_put_hex(*counter2 & 0xFFFF);
        guest_puts("\n");
    }
    return 0;
}
