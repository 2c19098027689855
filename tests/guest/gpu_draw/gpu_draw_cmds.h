/* The GPU words the gpu_* guest programs send, shared with the host test that replays them: each program's words
 * in the order they reach the GPU. C for the guest, C++ for the host. */
#ifndef VEXLAN_GPU_DRAW_CMDS_H
#define VEXLAN_GPU_DRAW_CMDS_H

#define GPU_DRAW_UNUSED __attribute__((unused))
#define GPU_DRAW_COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define GPU_XY(x, y) ((((unsigned)(y)&0xFFFFu) << 16) | ((unsigned)(x)&0xFFFFu))

/* GP1: reset, DMA direction CPU to GP0, 320 x 240, display on at (0, 0). */
static const unsigned gpu_draw_setup_gp1[] GPU_DRAW_UNUSED = {0x00000000, 0x04000002, 0x08000001, 0x03000000,
                                                              0x05000000};
/* GP0: drawing to the display allowed, no window, drawing area 320 x 240, no offset, no mask bits; black. */
static const unsigned gpu_draw_setup_gp0[] GPU_DRAW_UNUSED = {
    0xE1000400, 0xE2000000, 0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000, 0xE6000000,
    0x02000000, GPU_XY(0, 0), GPU_XY(320, 240)};

/* gpu_flat: flat triangle, quad, rectangle, line and 16 x 16 square, one offset change. */
static const unsigned gpu_draw_flat[] GPU_DRAW_UNUSED = {
    0x200000F8, GPU_XY(10, 10), GPU_XY(90, 20), GPU_XY(30, 100),
    0x2800F800, GPU_XY(100, 10), GPU_XY(180, 10), GPU_XY(110, 90), GPU_XY(190, 100),
    0x62F80000, GPU_XY(150, 60), GPU_XY(80, 50),
    0xE5000000 | (120u << 11) | 20u,
    0x40F8F8F8, GPU_XY(0, 0), GPU_XY(280, 100),
    0x7800F8F8, GPU_XY(250, 50),
};

/* gpu_shaded: Gouraud triangle and quad, a shaded line and a shaded polyline, dithered. */
static const unsigned gpu_draw_shaded[] GPU_DRAW_UNUSED = {
    0xE1000600,
    0x300000FF, GPU_XY(10, 10), 0x0000FF00, GPU_XY(150, 20), 0x00FF0000, GPU_XY(40, 200),
    0x3A202020, GPU_XY(160, 10), 0x00FFFF00, GPU_XY(310, 10), 0x0000FFFF, GPU_XY(160, 120), 0x00FFFFFF,
    GPU_XY(310, 120),
    0x500000FF, GPU_XY(5, 230), 0x00FF0000, GPU_XY(315, 130),
    0x58FFFFFF, GPU_XY(170, 140), 0x000000FF, GPU_XY(300, 160), 0x0000FF00, GPU_XY(180, 220), 0x00FF0000,
    GPU_XY(310, 235), 0x55555555,
};

/* A 16 x 16 15-bit texture: a checker of two colours with a transparent corner and a semi-transparent column. */
static inline unsigned gpu_draw_texel15(unsigned x, unsigned y) {
    if (x + y < 3) return 0;
    unsigned c = ((x ^ y) & 4) ? (31u | (x * 2) << 5) : ((y * 2) << 10 | 31u << 5);
    return x == 15 ? c | 0x8000 : c;
}
/* gpu_textured: the texture goes to (320, 0) by CPU-to-VRAM through the port, then these words. */
static const unsigned gpu_draw_texture_upload[] GPU_DRAW_UNUSED = {0xA0000000, GPU_XY(320, 0), GPU_XY(16, 16)};
#define GPU_DRAW_TEX_PAGE (5u | 1u << 5 | 2u << 7) /* (320, 0), blend mode 1, 15-bit */
static const unsigned gpu_draw_textured[] GPU_DRAW_UNUSED = {
    0x24808080, GPU_XY(10, 10), 0x00000000, GPU_XY(120, 20), (GPU_DRAW_TEX_PAGE << 16) | 0x000F, GPU_XY(20, 110),
    0x00000F00,
    0x2C808080, GPU_XY(150, 10), 0x00000000, GPU_XY(182, 10), (GPU_DRAW_TEX_PAGE << 16) | 0x0010, GPU_XY(150, 42),
    0x00001000, GPU_XY(182, 42), 0x00001010,
    0xE1000400 | GPU_DRAW_TEX_PAGE,
    0x7E404040, GPU_XY(200, 60), 0x00000000,
    0x65FFFFFF, GPU_XY(220, 100), 0x00000304, GPU_XY(40, 30),
};

/* gpu_clut_dma: a 16-entry CLUT at (0, 256) and a 4-bit 16 x 16 texture at (384, 0), both sent in one DMA block,
 * then drawn through the port. */
static inline unsigned gpu_draw_clut_entry(unsigned i) {
    return i ? ((i * 2) | (31u - i * 2) << 5 | (i & 1) << 15) : 0;
}
static inline unsigned gpu_draw_texel4(unsigned x, unsigned y) { return (x / 2 + y) & 15; }
static const unsigned gpu_draw_clut_upload[] GPU_DRAW_UNUSED = {0xA0000000, GPU_XY(0, 256), GPU_XY(16, 1)};
static const unsigned gpu_draw_tex4_upload[] GPU_DRAW_UNUSED = {0xA0000000, GPU_XY(384, 0), GPU_XY(4, 16)};
#define GPU_DRAW_CLUT_FIELD (256u << 6) /* CLUT at (0, 256) */
#define GPU_DRAW_TEX4_PAGE (6u | 0u << 7) /* (384, 0), 4-bit */
static const unsigned gpu_draw_clut_prims[] GPU_DRAW_UNUSED = {
    0xE1000400 | GPU_DRAW_TEX4_PAGE,
    0x64808080, GPU_XY(10, 10), GPU_DRAW_CLUT_FIELD << 16, GPU_XY(64, 48),
    0x26808080, GPU_XY(100, 10), GPU_DRAW_CLUT_FIELD << 16, GPU_XY(220, 30), (GPU_DRAW_TEX4_PAGE << 16) | 0x000F,
    GPU_XY(120, 150), 0x00000F00,
};
/* Words of the DMA block: the two uploads with their data. */
#define GPU_DRAW_CLUT_DMA_WORDS (3 + 8 + 3 + 32)
static inline void gpu_draw_clut_dma_block(unsigned* out) {
    unsigned n = 0, i;
    for (i = 0; i < 3; ++i) out[n++] = gpu_draw_clut_upload[i];
    for (i = 0; i < 16; i += 2) out[n++] = gpu_draw_clut_entry(i) | gpu_draw_clut_entry(i + 1) << 16;
    for (i = 0; i < 3; ++i) out[n++] = gpu_draw_tex4_upload[i];
    for (i = 0; i < 16 * 16; i += 8) { /* 8 texels = two halfwords per word */
        unsigned word = 0, k;
        for (k = 0; k < 8; ++k) word |= gpu_draw_texel4((i + k) % 16, (i + k) / 16) << (4 * k);
        out[n++] = word;
    }
}

/* gpu_list: an ordering-table frame: packets linked in this order through a DMA linked list; the second is empty. */
static const unsigned gpu_draw_list_sizes[] GPU_DRAW_UNUSED = {3, 0, 5, 6, 3};
static const unsigned gpu_draw_list_words[] GPU_DRAW_UNUSED = {
    0xE3000000 | (8u << 10) | 8u, 0xE4000000 | (231u << 10) | 311u, 0xE5000000 | (4u << 11) | 4u,
    0x2A00F8F8, GPU_XY(-20, -20), GPU_XY(200, -20), GPU_XY(-20, 150), GPU_XY(200, 150),
    0x30F80000, GPU_XY(100, 50), 0x0000F800, GPU_XY(300, 80), 0x000000F8, GPU_XY(150, 230),
    0x6000F800, GPU_XY(250, 10), GPU_XY(100, 100),
};

#endif
