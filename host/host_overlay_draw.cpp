#include "host/host_overlay_draw.h"

void overlay_fill(const OverlayImage& image, int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < image.height; y++)
        for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < image.width; x++) image.pixels[y * image.width + x] = colour;
}

void overlay_stroke(const OverlayImage& image, int x0, int y0, int x1, int y1, uint32_t colour) {
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = -(y1 > y0 ? y1 - y0 : y0 - y1);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        overlay_fill(image, x0 - 1, y0 - 1, x0, y0, colour);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void overlay_ring(const OverlayImage& image, int cx, int cy, uint32_t colour, uint32_t hole) {
    for (int dy = -8; dy <= 8; dy++)
        for (int dx = -8; dx <= 8; dx++) {
            const int r = dx * dx + dy * dy;
            if (r <= 64) overlay_fill(image, cx + dx, cy + dy, cx + dx, cy + dy, r <= 25 ? hole : colour);
        }
}
