// Software rasterizer throughput: pixels per second per primitive kind at scale 1 and 4, and whole frames of a
// 320 x 240 scene drawn with 3x overdraw (clear, a shaded layer and a textured layer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hw/gpu/gpu_sw_renderer.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512);

// Textures for every depth: 4-bit page at X 512, 8-bit at X 576, 15-bit at X 640, CLUT on row 500.
constexpr int kPage4 = 8 | (0 << 7), kPage8 = 9 | (1 << 7), kPage15 = 10 | (2 << 7);
constexpr int kClutX = 0, kClutY = 500;

void setup(int scale) {
    sw_renderer_set_scale(scale);
    sw_renderer_init(g_vram.data());
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 768; x++) g_vram[size_t(y) * 1024 + x] = uint16_t((x * 7 + y * 13) | 0x0101);
    for (int i = 0; i < 256; i++) g_vram[size_t(kClutY) * 1024 + kClutX + i] = uint16_t(0x0421 * (i & 31) + 1);
}

// Pixels drawn per 1x pixel over all targets: VRAM, plus the hi-res surface above scale 1.
int64_t target_pixels(int scale) { return scale > 1 ? 1 + scale * scale : 1; }

enum Kind { kFlat, kGouraud, kTex4, kTex8, kTex15 };

int page_of(int kind) { return kind == kTex4 ? kPage4 : kind == kTex8 ? kPage8 : kPage15; }

// Draws one 64 x 64 primitive of a kind at (x, y); triangles come in pairs forming a quad.
void draw_quad(bool triangles, int kind, int x, int y) {
    if (!triangles) {
        if (kind == kFlat) sw_draw_flat_rect(x, y, 64, 64, 0x1234);
        else sw_draw_textured_rect(x, y, 64, 64, 0, 0, kClutX, kClutY, page_of(kind));
        return;
    }
    switch (kind) {
        case kFlat:
            sw_draw_flat_triangle(x, y, x + 64, y, x, y + 64, 0x1234);
            sw_draw_flat_triangle(x + 64, y, x + 64, y + 64, x, y + 64, 0x1234);
            break;
        case kGouraud:
            sw_draw_gouraud_triangle(x, y, 0x001F, x + 64, y, 0x03E0, x, y + 64, 0x7C00);
            sw_draw_gouraud_triangle(x + 64, y, 0x03E0, x + 64, y + 64, 0x7FFF, x, y + 64, 0x7C00);
            break;
        default: {
            const int p = page_of(kind);
            sw_draw_textured_triangle(x, y, 0, 0, x + 64, y, 63, 0, x, y + 64, 0, 63, kClutX, kClutY, p);
            sw_draw_textured_triangle(x + 64, y, 63, 0, x + 64, y + 64, 63, 63, x, y + 64, 0, 63, kClutX, kClutY, p);
            break;
        }
    }
}

// 4096 pixels per iteration, moved around the 320 x 240 screen.
void run_quads(benchmark::State& state, bool triangles) {
    const int kind = int(state.range(0)), scale = int(state.range(1));
    setup(scale);
    int n = 0;
    for (auto _ : state) {
        draw_quad(triangles, kind, (n * 37) % 256, (n * 53) % 176);
        n++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64 * target_pixels(scale));
    state.SetLabel("items = pixels over all targets");
    sw_renderer_set_scale(1);
}

void BM_triangles(benchmark::State& state) { run_quads(state, true); }
BENCHMARK(BM_triangles)->ArgsProduct({{kFlat, kGouraud, kTex4, kTex8, kTex15}, {1, 4}});

// 64 x 64 rectangles: flat, and sprites of every depth.
void BM_rects(benchmark::State& state) { run_quads(state, false); }
BENCHMARK(BM_rects)->ArgsProduct({{kFlat, kTex4, kTex8, kTex15}, {1, 4}});

// One frame: a full-screen clear, a layer of Gouraud quads 32 x 30 over the whole screen, and a layer of textured
// quads and 16 x 16 sprites over the whole screen: 3 x 76,800 pixels at 1x.
void draw_scene(int frame) {
    sw_set_draw_area(0, 0, 319, 239);
    sw_fill_rect(0, 0, 320, 240, 0x0842);
    for (int y = 0; y < 240; y += 30)
        for (int x = 0; x < 320; x += 32) {
            const uint16_t a = uint16_t(x + y + frame), b = uint16_t(a * 3), c = uint16_t(a * 5);
            sw_draw_gouraud_triangle(x, y, a, x + 32, y, b, x, y + 30, c);
            sw_draw_gouraud_triangle(x + 32, y, b, x + 32, y + 30, a, x, y + 30, c);
        }
    for (int y = 0; y < 240; y += 16)
        for (int x = 0; x < 320; x += 16) {
            if (((x + y) >> 4) & 1) {
                sw_draw_textured_rect(x, y, 16, 16, x & 0xF0, y & 0xF0, kClutX, kClutY, kPage4);
            } else {
                const int p = (x >> 4) % 3 == 0 ? kPage8 : kPage15;
                sw_draw_textured_triangle(x, y, 0, 0, x + 16, y, 16, 0, x, y + 16, 0, 16, kClutX, kClutY, p);
                sw_draw_textured_triangle(x + 16, y, 16, 0, x + 16, y + 16, 16, 16, x, y + 16, 0, 16, kClutX, kClutY,
                                          p);
            }
        }
}

void BM_scene_320x240_3x(benchmark::State& state) {
    const int scale = int(state.range(0));
    setup(scale);
    int frame = 0;
    for (auto _ : state) draw_scene(frame++);
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * 320 * 240 * target_pixels(scale));
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_scene_320x240_3x)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
