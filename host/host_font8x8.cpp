#include "host/host_font8x8.h"

#include <cstddef>

const uint8_t FONT8X8[95][8] = {
#include "host/font8x8_glyphs.inc"
};

void font8x8_draw(uint32_t* image, int width, int height, int x, int y, const char* text, uint32_t colour, int scale,
                  bool upper) {
    if (!image || !text) return;
    for (int i = 0; text[i]; i++) {
        int c = static_cast<unsigned char>(text[i]);
        if (upper && c >= 'a' && c <= 'z') c -= 32;
        if (c < 32 || c > (upper ? 90 : 126)) c = '?';
        const uint8_t* glyph = FONT8X8[c - 32];
        const int gx = x + i * 8 * scale;
        for (int r = 0; r < 8; r++)
            for (int b = 0; b < 8; b++) {
                if (!(glyph[r] >> b & 1)) continue;
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++) {
                        const int px = gx + b * scale + dx, py = y + r * scale + dy;
                        if (px >= 0 && py >= 0 && px < width && py < height)
                            image[std::size_t(py) * std::size_t(width) + std::size_t(px)] = colour;
                    }
            }
    }
}
