// A 15-bit texture uploaded through GP0, then textured polygons and rectangles.
#include "gpu_guest.h"

int main(void) {
    gpu_setup();
    gp0_words(gpu_draw_texture_upload, GPU_DRAW_COUNT(gpu_draw_texture_upload));
    for (unsigned i = 0; i < 16 * 16; i += 2)
        GPU_GP0 = gpu_draw_texel15(i % 16, i / 16) | gpu_draw_texel15((i + 1) % 16, (i + 1) / 16) << 16;
    gp0_words(gpu_draw_textured, GPU_DRAW_COUNT(gpu_draw_textured));
    return 0;
}
