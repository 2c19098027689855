#include "host/korvi/korvi_flash_guard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHoldFrames = 44;

uint32_t* row_of(uint32_t* pixels, int stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + int64_t(stride) * y);
}

// Channel averages of bytes 0 to 2 over every second row and every fourth pixel of it.
void measure(uint32_t* pixels, int width, int height, int stride, int32_t out[3]) {
    uint32_t sum[3] = {0, 0, 0}, n = 0;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* row = row_of(pixels, stride, y);
        for (int x = 0; x < width; x += 4) {
            sum[0] += row[x] & 0xFF;
            sum[1] += row[x] >> 8 & 0xFF;
            sum[2] += row[x] >> 16 & 0xFF;
            n++;
        }
    }
    n = std::max<uint32_t>(n, 1);
    for (int k = 0; k < 3; k++) out[k] = int32_t(sum[k] / n);
}

void copy_in(KorviFlashGuard* g, uint32_t* pixels, int stride) {
    for (int y = 0; y < g->height; y++)
        std::memcpy(g->history + size_t(y) * size_t(g->width), row_of(pixels, stride, y), size_t(g->width) * 4);
}

}  // namespace

extern "C" {

KorviFlashGuard* korvi_flash_guard_create(void) {
    auto* g = static_cast<KorviFlashGuard*>(std::calloc(1, sizeof(KorviFlashGuard)));
    if (g) g->limit = 12;
    return g;
}

void korvi_flash_guard_destroy(KorviFlashGuard* guard) {
    if (!guard) return;
    std::free(guard->history);
    std::free(guard);
}

void korvi_flash_guard_set_limit(KorviFlashGuard* guard, int limit) {
    if (guard) guard->limit = std::clamp(limit, 0, 255);
}

int korvi_flash_guard_get_limit(const KorviFlashGuard* guard) { return guard ? guard->limit : 0; }

void korvi_flash_guard_reset(KorviFlashGuard* guard) {
    if (!guard) return;
    guard->valid = guard->run = guard->direction = guard->hold = 0;
}

int korvi_flash_guard_apply(KorviFlashGuard* g, uint32_t* pixels, int width, int height, int stride) {
    if (!g || !pixels || width <= 0 || height <= 0 || int64_t(stride) < 4 * int64_t(width) || g->limit == 0)
        return 0;
    if (width != g->width || height != g->height || !g->history) {
        const uint64_t need = uint64_t(width) * uint64_t(height);
        if (need > g->capacity) {
            auto* grown = static_cast<uint32_t*>(std::realloc(g->history, need * 4));
            if (!grown) return 0;
            g->history = grown;
            g->capacity = need;
        }
        g->width = width;
        g->height = height;
        g->valid = g->run = g->direction = g->hold = 0;
    }
    g->frames++;
    int32_t c[3];
    measure(pixels, width, height, stride, c);
    if (!g->valid) {
        if (g->hold > 0) g->hold--;
        std::copy(c, c + 3, g->input_average);
        copy_in(g, pixels, stride);
        std::copy(c, c + 3, g->output_average);
        g->valid = 1;
        g->run = 0;
        return 0;
    }

    // Flash detection: a large change against the direction of the last large change is a reversal.
    int32_t step = 0, sum = 0;
    for (int k = 0; k < 3; k++) {
        const int32_t d = c[k] - g->input_average[k];
        step = std::max(step, std::abs(d));
        sum += d;
    }
    g->largest = std::max(g->largest, step);
    bool reversal = false;
    if (sum != 0) {
        const int32_t dir = sum > 0 ? 1 : -1;
        if (step >= g->limit) {
            if (g->direction != 0 && g->direction != dir) {
                if (g->hold == 0) g->episodes++;
                g->hold = kHoldFrames;
                reversal = true;
            }
            g->direction = dir;
        }
    }
    if (!reversal && g->hold > 0) g->hold--;
    std::copy(c, c + 3, g->input_average);

    int32_t dev = 0;
    for (int k = 0; k < 3; k++) dev = std::max(dev, std::abs(c[k] - g->output_average[k]));
    if (dev > g->limit && (g->run < 2 || g->hold > 0)) {
        const int32_t f = std::clamp(g->limit * 256 / dev, 1, 255);
        for (int y = 0; y < height; y++) {
            uint32_t* row = row_of(pixels, stride, y);
            uint32_t* hist = g->history + size_t(y) * size_t(width);
            for (int x = 0; x < width; x++) {
                const uint32_t p = row[x], h = hist[x];
                uint32_t out = p & 0xFF000000u;
                for (int sh = 0; sh < 24; sh += 8) {
                    const int32_t pb = int32_t(p >> sh & 0xFF), hb = int32_t(h >> sh & 0xFF);
                    out |= uint32_t(hb + (((pb - hb) * f) >> 8)) << sh;  // arithmetic shift: floor
                }
                row[x] = hist[x] = out;
            }
        }
        measure(pixels, width, height, stride, g->output_average);
        g->run++;
        g->limited++;
        return 1;
    }
    g->run = 0;
    copy_in(g, pixels, stride);
    std::copy(c, c + 3, g->output_average);
    return 0;
}

void korvi_flash_guard_get_stats(const KorviFlashGuard* guard, KorviFlashGuardStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!guard) return;
    out->frames = guard->frames;
    out->limited = guard->limited;
    out->episodes = guard->episodes;
    out->largest = uint32_t(guard->largest);
    out->hold_active = guard->hold > 0 ? 1 : 0;
}

}  // extern "C"
