// Loads a small routine into RAM at run time, as a game loads an overlay from disc, and calls it twice.
// The routine sums 1..a0 and adds 1; the program exits with 0 when both results are right (56 and 4), else 1.
#include "guest.h"

#define OVERLAY_ADDRESS 0x80140000u

static const u32 overlay_code[] = {
    0x24020000u, /* addiu v0, zero, 0 */
    0x00441021u, /* loop: addu v0, v0, a0 */
    0x2484FFFFu, /* addiu a0, a0, -1 */
    0x1480FFFDu, /* bne a0, zero, loop */
    0x00000000u, /* nop */
    0x03E00008u, /* jr ra */
    0x24420001u, /* addiu v0, v0, 1 */
};

int main(void) {
    u32* dst = (u32*)OVERLAY_ADDRESS;
    for (u32 i = 0; i < sizeof overlay_code / sizeof overlay_code[0]; i++) dst[i] = overlay_code[i];
    bios_flush_cache();
    int (*routine)(int) = (int (*)(int))OVERLAY_ADDRESS;
    return routine(10) == 56 && routine(2) == 4 ? 0 : 1;
}
