// Flat triangle, quad, rectangle, line and square written word by word to GP0.
#include "gpu_guest.h"

int main(void) {
    gpu_setup();
    gp0_words(gpu_draw_flat, GPU_DRAW_COUNT(gpu_draw_flat));
    return 0;
}
