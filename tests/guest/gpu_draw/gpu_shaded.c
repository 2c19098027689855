// Gouraud polygons, a shaded line and a shaded polyline written word by word to GP0.
#include "gpu_guest.h"

int main(void) {
    gpu_setup();
    gp0_words(gpu_draw_shaded, GPU_DRAW_COUNT(gpu_draw_shaded));
    return 0;
}
