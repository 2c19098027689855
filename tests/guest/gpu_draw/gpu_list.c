// A frame sent as a DMA linked list (channel 2, sync mode 2). The nodes are placed in memory in reverse order so the
// walker has to follow the links; one node carries no words.
#include "gpu_guest.h"

#define NODES GPU_DRAW_COUNT(gpu_draw_list_sizes)
static u32 nodes[NODES][8];

int main(void) {
    gpu_setup();
    unsigned next = 0xFFFFFF, taken = GPU_DRAW_COUNT(gpu_draw_list_words);
    for (int k = NODES - 1; k >= 0; --k) {
        u32* node = nodes[NODES - 1 - k];
        unsigned size = gpu_draw_list_sizes[k];
        taken -= size;
        node[0] = size << 24 | next;
        for (unsigned i = 0; i < size; ++i) node[1 + i] = gpu_draw_list_words[taken + i];
        next = (u32)node & 0xFFFFFF;
    }
    dma2_run((const void*)(0x80000000u | next), 0, 0x01000401);
    return 0;
}
