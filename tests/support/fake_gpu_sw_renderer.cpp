// Fake of the software rasterizer's backend table: VRAM access, fills, copies and transfers on the bound image, no
// drawing. The real SW_BACKEND replaces it.
#include "hw/gpu_render.h"
#include "test_support.h"

namespace {

uint16_t* s_vram = nullptr;
int s_area[4] = {0, 0, 1023, 511};

uint16_t& px(int x, int y) { return s_vram[((y & 511) << 10) | (x & 1023)]; }

void fake_init(uint16_t* vram) {
    s_vram = vram;
    s_area[0] = 0, s_area[1] = 0, s_area[2] = 1023, s_area[3] = 511;
}
int fake_set_scale(int) { return 1; }
int fake_scale() { return 1; }
void fake_set_filter(int) {}
int fake_filter() { return 0; }
void fake_semi(int, int) {}
void fake_mask(int, int) {}
void fake_window(uint32_t) {}
void fake_modulation(int, int, int, int) {}
void fake_fill(int x, int y, int w, int h, uint16_t c) {
    if (!s_vram) return;
    for (int r = 0; r < h; ++r)
        for (int col = 0; col < w; ++col) px(x + col, y + r) = c;
}
void fake_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_vram) return;
    for (int r = 0; r < h; ++r)
        for (int col = 0; col < w; ++col) px(dx + col, dy + r) = px(sx + col, sy + r);
}
void fake_flat_tri(int, int, int, int, int, int, uint16_t) {}
void fake_gouraud_tri(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
void fake_tex_tri(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) {}
void fake_shaded_tex_tri(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int, uint32_t, int,
                         int, int, int) {}
void fake_flat_rect(int x, int y, int w, int h, uint16_t c) { fake_fill(x, y, w, h, c); }
void fake_tex_rect(int, int, int, int, int, int, int, int, int) {}
void fake_tex_rect_scaled(int, int, int, int, int, int, int, int, int, int, int) {}
void fake_line(int, int, int, int, uint16_t) {}
void fake_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
int fake_render(uint32_t*, int, int, int, int w, int h) { return w > 0 && h > 0 ? w * h : 0; }
void fake_vram_write(int x, int y, uint16_t p) {
    if (s_vram) px(x, y) = p;
}
uint16_t fake_vram_read(int x, int y) { return s_vram ? px(x, y) : 0; }
void fake_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!s_vram || !src) return;
    for (int r = 0; r < h; ++r)
        for (int col = 0; col < w; ++col) px(x + col, y + r) = src[r * w + col];
}
void fake_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!s_vram || !dst) return;
    for (int r = 0; r < h; ++r)
        for (int col = 0; col < w; ++col) dst[r * w + col] = px(x + col, y + r);
}
void fake_set_area(int l, int t, int r, int b) { s_area[0] = l, s_area[1] = t, s_area[2] = r, s_area[3] = b; }
void fake_get_area(int* l, int* t, int* r, int* b) { *l = s_area[0], *t = s_area[1], *r = s_area[2], *b = s_area[3]; }
void fake_offset(int, int) {}
int fake_render_wide(uint32_t*, int, int, int, int) { return 0; }

}  // namespace

extern "C" VEXLAN_FAKE const gpu_backend_ops SW_BACKEND = {
    "software",      fake_init,          fake_set_scale,       fake_scale,      fake_set_filter,
    fake_filter,     fake_semi,          fake_mask,            fake_window,     fake_modulation,
    nullptr,         nullptr,            nullptr,              fake_fill,       fake_copy,
    fake_flat_tri,   fake_gouraud_tri,   fake_tex_tri,         fake_shaded_tex_tri,
    fake_flat_rect,  fake_tex_rect,      fake_tex_rect_scaled, fake_line,       fake_shaded_line,
    fake_render,     fake_render,        fake_vram_write,      fake_vram_read,  fake_transfer_in,
    fake_transfer_out, fake_set_area,    fake_get_area,        fake_offset,     nullptr,
    nullptr,         nullptr,            nullptr,              nullptr,         nullptr,
    fake_render_wide, nullptr,           nullptr,              nullptr,         nullptr,
    nullptr,
};
