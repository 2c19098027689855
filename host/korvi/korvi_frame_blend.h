// Frame blending for game code: averages each finished frame with the one before it, in place, on any 32-bit pixel
// format (the four bytes of a pixel are averaged alike). Exported for generated game code and mods.
#pragma once
#include <cstdint>

struct KorviFrameBlend {
    uint32_t* history;  // the previous unblended frame, rows packed
    uint64_t capacity;  // pixels the history can hold; it only grows
    int32_t width, height;
    int32_t valid;
};

extern "C" {
KorviFrameBlend* korvi_frame_blend_create(void);
void korvi_frame_blend_destroy(KorviFrameBlend* blend);
void korvi_frame_blend_reset(KorviFrameBlend* blend);
// Blends the frame with the previous one and remembers the unblended frame; 1 when it blended.
int korvi_frame_blend_apply(KorviFrameBlend* blend, uint32_t* pixels, int width, int height, int stride);
// Blends with the remembered frame without replacing it (a repeated picture); 1 when it blended.
int korvi_frame_blend_apply_holding(KorviFrameBlend* blend, uint32_t* pixels, int width, int height, int stride);
}
