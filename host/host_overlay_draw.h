// Shapes the software-drawn overlays share, painted into an ARGB image and clipped to it: filled boxes, the
// Bresenham strokes of the cross icon and the ring of the circle icon.
#pragma once
#include <cstdint>

struct OverlayImage {
    uint32_t* pixels;
    int width, height;
};

// Fills the inclusive box (x0, y0)-(x1, y1).
void overlay_fill(const OverlayImage& image, int x0, int y0, int x1, int y1, uint32_t colour);
// A line whose every point paints the 2 x 2 block of columns px-1..px and rows py-1..py.
void overlay_stroke(const OverlayImage& image, int x0, int y0, int x1, int y1, uint32_t colour);
// Every pixel within radius 8 of the centre in colour, then those within radius 5 back in hole.
void overlay_ring(const OverlayImage& image, int cx, int cy, uint32_t colour, uint32_t hole);
