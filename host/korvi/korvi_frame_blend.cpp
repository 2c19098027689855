#include "host/korvi/korvi_frame_blend.h"

#include <cstdlib>
#include <cstring>

namespace {

// Per-byte floor average of two words, with no carry between the byte lanes.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

bool usable(const KorviFrameBlend* b, const uint32_t* pixels, int width, int height, int stride) {
    return b && pixels && width > 0 && height > 0 && int64_t(stride) >= 4 * int64_t(width);
}

// Makes the history fit a frame of this size; a new size empties it. False when memory runs out.
bool fit(KorviFrameBlend* b, int width, int height) {
    const uint64_t need = uint64_t(width) * uint64_t(height);
    if (need > b->capacity) {
        auto* grown = static_cast<uint32_t*>(std::realloc(b->history, need * 4));
        if (!grown) return false;
        b->history = grown;
        b->capacity = need;
    }
    b->width = width;
    b->height = height;
    b->valid = 0;
    return true;
}

uint32_t* row_of(uint32_t* pixels, int stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + int64_t(stride) * y);
}

}  // namespace

extern "C" {

KorviFrameBlend* korvi_frame_blend_create(void) {
    return static_cast<KorviFrameBlend*>(std::calloc(1, sizeof(KorviFrameBlend)));
}

void korvi_frame_blend_destroy(KorviFrameBlend* blend) {
    if (!blend) return;
    std::free(blend->history);
    std::free(blend);
}

void korvi_frame_blend_reset(KorviFrameBlend* blend) {
    if (blend) blend->valid = 0;
}

int korvi_frame_blend_apply(KorviFrameBlend* b, uint32_t* pixels, int width, int height, int stride) {
    if (!usable(b, pixels, width, height, stride)) return 0;
    if ((width != b->width || height != b->height || !b->history) && !fit(b, width, height)) return 0;
    const int blended = b->valid;
    for (int y = 0; y < height; y++) {
        uint32_t* row = row_of(pixels, stride, y);
        uint32_t* hist = b->history + size_t(y) * size_t(width);
        if (!blended) {
            std::memcpy(hist, row, size_t(width) * 4);
            continue;
        }
        for (int x = 0; x < width; x++) {
            const uint32_t p = row[x];
            row[x] = average(p, hist[x]);
            hist[x] = p;
        }
    }
    b->valid = 1;
    return blended;
}

int korvi_frame_blend_apply_holding(KorviFrameBlend* b, uint32_t* pixels, int width, int height, int stride) {
    if (!usable(b, pixels, width, height, stride)) return 0;
    if (width != b->width || height != b->height || !b->history) {
        fit(b, width, height);  // nothing is remembered either way: the next apply starts afresh
        return 0;
    }
    if (!b->valid) return 0;
    for (int y = 0; y < height; y++) {
        uint32_t* row = row_of(pixels, stride, y);
        const uint32_t* hist = b->history + size_t(y) * size_t(width);
        for (int x = 0; x < width; x++) row[x] = average(row[x], hist[x]);
    }
    return 1;
}

}  // extern "C"
