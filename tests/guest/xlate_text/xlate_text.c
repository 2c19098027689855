/* Copies a Shift-JIS message with the BIOS's strcpy (a call the text translator sees) and shows every byte of the
 * copy as a coloured block in VRAM and as two hex digits on the console, so a translated message gives another
 * picture and another console line. */
#include "../gpu_draw/gpu_guest.h"

/* "こんにちは" */
static const char message[] = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
static char copy[64];

int main(void) {
    gpu_setup();
    bios_strcpy(copy, message);
    u32 n = bios_strlen(copy);
    for (u32 i = 0; i < n; i++) {
        u32 b = (u8)copy[i];
        /* Fill rectangle: a 16 x 16 block per byte, eight to a row, its colour from the byte. */
        GPU_GP0 = 0x02000000u | (b << 16) | ((b ^ 0x55u) << 8) | (i * 12u);
        GPU_GP0 = GPU_XY((i % 8u) * 16u, 16u + (i / 8u) * 16u);
        GPU_GP0 = GPU_XY(16, 16);
        bios_printf("%02x", b);
    }
    bios_printf("\n");
    return 0;
}
