#include "hw/gpu/gpu_sw_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/gpu/gpu_vram_dirty.h"
#include "test_support.h"

#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Makes the widescreen engine's backdrop gate answer for the primitive being drawn: a sprite tag on a packet in
// native-wide mode, with that packet as the executing command's source; or nothing tagged and no source.
void set_backdrop(bool on) {
    gpu_ws_tags_reset();
    gpu_gp0_reset_tracking();  // no 3D drawn yet: what comes first is backdrop
    g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
    gpu_ws_configure(4, 3, 0, 0, 0);
    if (!on) return;
    gpu_ws_configure(16, 9, 0x80000100u, 0, 2);
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.read_word = [](uint32_t) -> uint32_t { return 0; };
    cpu.gpr[4] = 0x80001000u;
    psx_ws_sprite_tag(&cpu);
    g_gpu.gp0_cmd_source_addr = 0x80001004u;
}

constexpr uint16_t rgb(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// 15-bit texture page at VRAM X 512 (page 8), depth 2.
constexpr int kPage15 = 8 | (2 << 7);

class Sw : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override {
        sw_set_faithful_authority(0);
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_renderer_init(vram.data());
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        const int32_t zero[3] = {0, 0, 0}, wide[3] = {0, 256, 0};
        sw_tri_uv_limits(zero, zero, wide, wide);  // limits back to 0..255
        set_backdrop(false);
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        gpu_vram_dirty_set_tracking(0);
        set_backdrop(false);
    }

    uint16_t& px(int x, int y) { return vram[size_t(y) * 1024 + size_t(x)]; }
    static uint16_t* hr_mut() { return const_cast<uint16_t*>(sw_hires_surface(nullptr, nullptr)); }

    std::set<std::pair<int, int>> covered(uint16_t background) {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++)
                if (px(x, y) != background) out.insert({x, y});
        return out;
    }
    // A 15-bit texel at (u, v) of page 8.
    uint16_t& texel(int u, int v) { return px(512 + u, v); }
};

class sw_pipeline : public Sw {};
class sw_triangle : public Sw {};
class sw_rects : public Sw {};
class sw_scale : public Sw {};
class sw_wide : public Sw {};
class sw_property : public Sw {};
class sw_backend : public Sw {};
class sw_png : public Sw {};

// ---------------------------------------------------------------------------------------------------------------
// Pixel pipeline

TEST_F(sw_pipeline, blend_modes) {
    const uint16_t back = rgb(10, 20, 31), front = rgb(20, 5, 31);
    const uint16_t expected[4] = {rgb(15, 12, 31), rgb(30, 25, 31), rgb(0, 15, 0), rgb(15, 21, 31)};
    for (int mode = 0; mode < 4; mode++) {
        px(mode, 0) = back;
        sw_set_semi_transparency(1, mode);
        sw_draw_flat_rect(mode, 0, 1, 1, front);
        EXPECT_EQ(px(mode, 0), expected[mode]) << "mode " << mode;
    }
    // Blending drops the source's bit 15; mask set puts it back.
    px(10, 0) = back;
    sw_set_semi_transparency(1, 1);
    sw_draw_flat_rect(10, 0, 1, 1, uint16_t(front | 0x8000));
    EXPECT_EQ(px(10, 0), expected[1]);
    px(11, 0) = back;
    sw_set_mask_bits(1, 0);
    sw_draw_flat_rect(11, 0, 1, 1, front);
    EXPECT_EQ(px(11, 0), expected[1] | 0x8000);
}

TEST_F(sw_pipeline, textured_pixels) {
    struct Case {
        uint16_t tex, dst;
        int semi;    // -1 off, else mode
        int raw;
        int mod[3];  // 8-bit modulation
        uint16_t expected;
    };
    const uint16_t sentinel = 0x1234;
    const Case cases[] = {
        {0x0000, sentinel, -1, 0, {128, 128, 128}, sentinel},                     // transparent
        {0x0000, sentinel, 1, 1, {128, 128, 128}, sentinel},                      // transparent, raw, blended
        {0x8000, rgb(5, 5, 5), -1, 0, {128, 128, 128}, 0x8000},                   // black with bit 15 is drawn
        {0x8000, rgb(5, 5, 5), 1, 0, {128, 128, 128}, uint16_t(rgb(5, 5, 5) | 0x8000)},  // ... and blended
        {rgb(7, 8, 9), rgb(5, 5, 5), 1, 0, {128, 128, 128}, rgb(7, 8, 9)},        // no bit 15: opaque
        {uint16_t(rgb(3, 4, 5) | 0x8000), 0, -1, 1, {0, 0, 0}, uint16_t(rgb(3, 4, 5) | 0x8000)},  // raw keeps bit 15
        {uint16_t(rgb(16, 16, 16) | 0x8000), 0, -1, 0, {255, 128, 0}, uint16_t(rgb(31, 16, 0) | 0x8000)},
        {rgb(17, 20, 31), 0, -1, 0, {255, 64, 255}, rgb(31, 10, 31)},  // (t * m) >> 4 saturates at 31
    };
    int x = 0;
    for (const Case& c : cases) {
        texel(x, 0) = c.tex;
        px(x, 100) = c.dst;
        sw_set_semi_transparency(c.semi >= 0, c.semi >= 0 ? c.semi : 0);
        sw_set_color_modulation(c.mod[0], c.mod[1], c.mod[2], c.raw);
        sw_draw_textured_rect(x, 100, 1, 1, x, 0, 0, 0, kPage15);
        EXPECT_EQ(px(x, 100), c.expected) << "case " << x;
        x++;
    }
}

TEST_F(sw_pipeline, mask_check_and_set) {
    px(0, 0) = 0x8001;
    px(1, 0) = 0x0001;
    sw_set_mask_bits(1, 1);
    sw_draw_flat_rect(0, 0, 2, 1, rgb(31, 0, 0));
    EXPECT_EQ(px(0, 0), 0x8001);  // protected, even though the new pixel would set bit 15 itself
    EXPECT_EQ(px(1, 0), rgb(31, 0, 0) | 0x8000);
    // The textured path tests the destination the same way.
    texel(0, 0) = rgb(1, 2, 3);
    sw_draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(px(0, 0), 0x8001);
}

TEST_F(sw_pipeline, texel_addressing) {
    // Page at VRAM X 64 (page 1), rows 0..; CLUT at X 16 of row 500.
    px(64 + 1, 3) = 0xABCD;  // 4-bit: u = 5 reads bits 4..7 of the second word -> index 0xC
    px(16 + 0xC, 500) = 0x1111;
    EXPECT_EQ(texel_fetch(5, 3, 1 | (0 << 7), 16, 500), 0x1111);
    px(64 + 2, 3) = 0xAB12;  // 8-bit: u = 5 reads bits 8..15 of the third word -> index 0xAB
    px(16 + 0xAB, 500) = 0x2222;
    EXPECT_EQ(texel_fetch(5, 3, 1 | (1 << 7), 16, 500), 0x2222);
    px(64 + 5, 256 + 3) = 0x3333;  // 15-bit with page Y = 256
    EXPECT_EQ(texel_fetch(5, 3, 1 | 0x10 | (2 << 7), 0, 0), 0x3333);
    EXPECT_EQ(texel_fetch(5, 3, 1 | 0x10 | (3 << 7), 0, 0), 0x3333);
    // Page 15 at X 960: 15-bit u = 100 wraps to X 36 of the same row.
    px(36, 7) = 0x4444;
    EXPECT_EQ(texel_fetch(100, 7, 15 | (2 << 7), 0, 0), 0x4444);
    // The CLUT row is taken from the 1x image and wraps in X.
    px(1023, 500) = 0x5555;
    px(960 + 0, 9) = 0x000F;  // 4-bit index 15 at u = 0 of page 15
    EXPECT_EQ(texel_fetch(0, 9, 15, 1008, 500), 0x5555);
}

TEST_F(sw_pipeline, texture_window) {
    for (int u = 0; u < 256; u++) texel(u, 0) = uint16_t(u + 1);
    sw_set_texture_window(0x1F | (0x02 << 10));  // mask X 0x1F, offset X 2
    for (int u = 0; u < 256; u++) EXPECT_EQ(texel_fetch(u, 0, kPage15, 0, 0), 16 + (u & 7) + 1) << "u " << u;
    sw_set_texture_window(0);
    EXPECT_EQ(texel_fetch(200, 0, kPage15, 0, 0), 201);
}

TEST_F(sw_pipeline, bilinear_weights_at_integer_u) {
    const int k = 20;
    for (int v : {9, 10}) {
        texel(k - 1, v) = rgb(0, 1, 0);
        texel(k, v) = uint16_t(rgb(31, 0, 0) | 0x8000);
    }
    const float b = 0.484375f;  // 0.5 - 1/64 on the VRAM target: a = 124, neighbour weight 4 of 256
    // red: 31 * 252 * 256 / 65536 = 30.5 -> 30; green: 1 * 4 * 256 / 65536 -> 0; bit 15 carried by the majority.
    EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, k + b, 10 + b), rgb(30, 0, 0) | 0x8000);
    // A transparent neighbour drops out and the rest renormalise.
    texel(k - 1, 9) = 0;
    texel(k - 1, 10) = 0;
    EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, k + b, 10 + b), rgb(31, 0, 0) | 0x8000);
    // A transparent base texel makes the sample transparent.
    EXPECT_EQ(texel_fetch_bilinear(kPage15, 0, 0, (k - 1) + b, 10 + b), 0);
}

TEST_F(sw_pipeline, sprite_texel_clamp) {
    int32_t lim[4];
    sw_set_texture_filter(1);
    sw_draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 0, kPage15);
    sw_get_uv_limits(lim);
    EXPECT_EQ(std::vector<int32_t>(lim, lim + 4), (std::vector<int32_t>{0, 0, 15, 15}));
    sw_draw_textured_rect(0, 0, 16, 8, 248, 100, 0, 0, kPage15);
    sw_get_uv_limits(lim);
    EXPECT_EQ(std::vector<int32_t>(lim, lim + 4), (std::vector<int32_t>{0, 100, 255, 107}));
    sw_draw_textured_rect_scaled(0, 0, 16, 16, 15, 0, -1, 16, 0, 0, kPage15);  // mirrored in u
    sw_get_uv_limits(lim);
    EXPECT_EQ(std::vector<int32_t>(lim, lim + 4), (std::vector<int32_t>{0, 0, 15, 15}));  // -1..15 pulled in to 0
    sw_draw_textured_rect_scaled(0, 0, 16, 16, 16, 0, 0, 16, 0, 0, kPage15);
    sw_get_uv_limits(lim);
    EXPECT_EQ(std::vector<int32_t>(lim, lim + 4), (std::vector<int32_t>{1, 0, 16, 15}));
}

// ---------------------------------------------------------------------------------------------------------------
// Triangles

TEST_F(sw_triangle, fill_rule) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4 - y; x++) want.insert({x, y});
    EXPECT_EQ(covered(0), want);

    // A left edge exactly on column 5 covers it; a right edge exactly on column 9 does not.
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_flat_triangle(5, 0, 9, 0, 5, 4, 1);
    sw_draw_flat_triangle(5, 10, 9, 10, 9, 14, 1);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(px(5, y), 1) << y;
        EXPECT_EQ(px(9, 10 + y), 0) << y;
        EXPECT_EQ(px(8, 10 + y), 1) << y;
    }
    EXPECT_EQ(px(5, 4), 0);   // bottom row excluded
    EXPECT_EQ(px(8, 14), 0);

    // Flat-topped, flat-bottomed and degenerate.
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_flat_triangle(0, 50, 10, 50, 20, 50, 1);
    EXPECT_TRUE(covered(0).empty());
    sw_draw_flat_triangle(0, 50, 10, 53, 20, 53, 1);  // two vertices on the bottom row: last row drawn is 52
    EXPECT_NE(px(10, 52), 0);
    EXPECT_EQ(px(10, 53), 0);
}

TEST_F(sw_triangle, clip_keeps_slopes) {
    const uint16_t color = rgb(3, 3, 3);
    sw_draw_flat_triangle(-100, 0, 300, 40, -100, 200, color);
    const std::vector<uint16_t> full = vram;
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(10, 5, 20, 100);
    sw_draw_flat_triangle(-100, 0, 300, 40, -100, 200, color);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const bool inside = x >= 10 && x <= 20 && y >= 5 && y <= 100;
            ASSERT_EQ(px(x, y), inside ? full[size_t(y) * 1024 + x] : 0) << x << "," << y;
        }
}

TEST_F(sw_triangle, gouraud_steps) {
    // Row 0 runs from red 248 (31 in 15 bits) at x = 0 to 0 at x = 4 in 8-bit steps of 62: 248, 186, 124, 62, each
    // dropped to 5 bits.
    sw_draw_gouraud_triangle(0, 0, rgb(31, 0, 0), 4, 0, rgb(0, 0, 0), 0, 4, rgb(31, 0, 0));
    EXPECT_EQ(px(0, 0), rgb(31, 0, 0));
    EXPECT_EQ(px(1, 0), rgb(23, 0, 0));
    EXPECT_EQ(px(2, 0), rgb(15, 0, 0));
    EXPECT_EQ(px(3, 0), rgb(7, 0, 0));
    // Every channel interpolates independently, and bit 15 comes only from mask set.
    sw_set_mask_bits(1, 0);
    sw_draw_gouraud_triangle(0, 10, rgb(0, 31, 8), 8, 10, rgb(0, 31, 8), 0, 18, rgb(0, 31, 8));
    EXPECT_EQ(px(3, 12), rgb(0, 31, 8) | 0x8000);
}

// The 24-bit colours given beside the call are the ones drawn; dithering adds the 4x4 offsets to the 8-bit value
// first. Green 14 everywhere: 1 plain; dithered, row 1 (offsets 2, -2, 3, -1) gives 16, 12, 17, 13.
TEST_F(sw_triangle, shade_colours_and_dither) {
    const struct {
        int dither;
        uint16_t row1[4];
    } cases[] = {{0, {rgb(0, 1, 0), rgb(0, 1, 0), rgb(0, 1, 0), rgb(0, 1, 0)}},
                 {1, {rgb(0, 2, 0), rgb(0, 1, 0), rgb(0, 2, 0), rgb(0, 1, 0)}}};
    for (const auto& c : cases) {
        sw_set_dither(c.dither);
        sw_set_shade_colours(1, 14u << 8, 14u << 8, 14u << 8);
        sw_draw_gouraud_triangle(0, 0, 0, 16, 0, 0, 0, 16, 0);
        for (int x = 0; x < 4; x++) EXPECT_EQ(px(x, 1), c.row1[x]) << "dither " << c.dither << " x " << x;
    }
    sw_set_dither(0);
    // The colours hold for one triangle only.
    sw_draw_gouraud_triangle(0, 0, rgb(3, 0, 0), 16, 0, rgb(3, 0, 0), 0, 16, rgb(3, 0, 0));
    EXPECT_EQ(px(1, 1), rgb(3, 0, 0));
}

TEST_F(sw_triangle, textured_mapping) {
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++) texel(u, v) = rgb(u & 31, v & 31, (u + v) & 31) | 1;
    // A right triangle mapped 1:1 reproduces the texels at integer positions.
    sw_draw_textured_triangle(0, 100, 0, 0, 32, 100, 32, 0, 0, 132, 0, 32, 0, 0, kPage15);
    EXPECT_EQ(px(0, 100), texel(0, 0));
    EXPECT_EQ(px(10, 105), texel(10, 5));
    EXPECT_EQ(px(20, 110), texel(20, 10));

    // Perspective with equal weights is the affine mapping, pixel for pixel; so are weights too small to divide by.
    auto render = [&](int mode, float q0, float q1, float q2) {
        std::fill(vram.begin() + 200 * 1024, vram.end(), 0);
        if (mode) sw_set_perspective_triangle(1, q0, q1, q2);
        sw_draw_textured_triangle(3, 200, 0, 0, 60, 210, 63, 5, 10, 260, 7, 63, 0, 0, kPage15);
        std::vector<uint16_t> out(vram.begin() + 200 * 1024, vram.end());
        return out;
    };
    const auto affine = render(0, 0, 0, 0);
    EXPECT_EQ(render(1, 1, 1, 1), affine);
    EXPECT_EQ(render(1, 1e-20f, 1e-20f, 1e-20f), affine);
    EXPECT_NE(render(1, 1, 4, 0.25f), affine);
    sw_set_faithful_authority(1);  // the weights are counted but not used
    const uint32_t before = sw_perspective_triangle_count();
    EXPECT_EQ(render(1, 1, 4, 0.25f), affine);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_set_faithful_authority(0);
    sw_set_perspective_triangle(1, 1, 0, 1);  // a zero weight is refused and not counted
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);

    // Shaded textures with neutral vertex colours equal the plain textured triangle.
    std::vector<uint16_t> plain(vram.begin() + 200 * 1024, vram.end());
    std::fill(vram.begin() + 200 * 1024, vram.end(), 0);
    sw_draw_shaded_textured_triangle(3, 200, 0, 0, 0x808080, 60, 210, 63, 5, 0x808080, 10, 260, 7, 63, 0x808080, 0,
                                     0, kPage15, 0);
    EXPECT_EQ(std::vector<uint16_t>(vram.begin() + 200 * 1024, vram.end()), affine);
}

TEST_F(sw_triangle, collinear_textured_draws_nothing_and_consumes_inputs) {
    texel(0, 0) = 0x7FFF;
    texel(1, 0) = 0x7FFF;
    sw_set_texture_filter(1);
    sw_set_perspective_triangle(1, 1, 2, 3);
    sw_draw_textured_triangle(0, 0, 0, 0, 10, 10, 16, 0, 20, 20, 0, 16, 0, 0, kPage15);
    for (int x = 0; x < 1024; x++)
        for (int y = 100; y < 512; y++) ASSERT_EQ(px(x, y), 0);
    // The perspective set was consumed: the clamp is pulled in again as for an affine quad mapped u = 0..16.
    const int32_t xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16}, us[3] = {0, 16, 0}, vs[3] = {0, 0, 16};
    sw_tri_uv_limits(xs, ys, us, vs);
    int32_t lim[4];
    sw_get_uv_limits(lim);
    EXPECT_EQ(std::vector<int32_t>(lim, lim + 4), (std::vector<int32_t>{0, 0, 15, 15}));
    // A coordinate that changes along both axes keeps its range; with perspective, no adjustment at all.
    const int32_t diag[3] = {0, 16, 16};
    sw_tri_uv_limits(xs, ys, diag, vs);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[2], 16);
    sw_set_perspective_triangle(1, 1, 1, 1);
    sw_tri_uv_limits(xs, ys, us, vs);
    sw_get_uv_limits(lim);
    EXPECT_EQ(std::vector<int32_t>(lim, lim + 4), (std::vector<int32_t>{0, 0, 16, 16}));
}

// ---------------------------------------------------------------------------------------------------------------
// Rectangles, lines and VRAM operations

TEST_F(sw_rects, clipping_and_sprites) {
    sw_draw_flat_rect(-4, 0, 8, 2, 1);
    EXPECT_EQ(covered(0).size(), 8u);
    EXPECT_EQ(px(3, 1), 1);
    EXPECT_EQ(px(4, 0), 0);
    sw_draw_flat_rect(100, 100, 0, 5, 1);
    sw_draw_flat_rect(100, 100, 5, 0, 1);
    EXPECT_EQ(covered(0).size(), 8u);

    for (int u = 0; u < 16; u++) texel(u, 0) = uint16_t(u + 1);
    // Scaled: 32 pixels over u 0..16 repeats each texel twice; u 15 .. -1 over 16 pixels mirrors.
    sw_draw_textured_rect_scaled(0, 10, 32, 1, 0, 0, 16, 1, 0, 0, kPage15);
    sw_draw_textured_rect_scaled(0, 11, 16, 1, 15, 0, -1, 1, 0, 0, kPage15);
    sw_draw_textured_rect(0, 12, 16, 1, 0, 0, 0, 0, kPage15);
    for (int x = 0; x < 32; x++) EXPECT_EQ(px(x, 10), x / 2 + 1) << x;
    for (int x = 0; x < 16; x++) EXPECT_EQ(px(x, 11), 16 - x) << x;
    for (int x = 0; x < 16; x++) EXPECT_EQ(px(x, 12), x + 1) << x;
    // Texel coordinates wrap at 256.
    texel(255, 0) = 0x0777;
    sw_draw_textured_rect(50, 20, 2, 1, 255, 0, 0, 0, kPage15);
    EXPECT_EQ(px(50, 20), 0x0777);
    EXPECT_EQ(px(51, 20), texel(0, 0));
}

TEST_F(sw_rects, lines) {
    sw_draw_line(0, 0, 3, 1, 1);
    EXPECT_EQ(covered(0), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_line(7, 7, 7, 7, 1);
    EXPECT_EQ(covered(0), (std::set<std::pair<int, int>>{{7, 7}}));
    // Shaded: red 0 -> 31 over H = 4 points past the start.
    sw_draw_shaded_line(0, 20, rgb(0, 0, 0), 4, 20, rgb(31, 0, 0));
    const int reds[5] = {0, 7, 15, 23, 31};
    for (int k = 0; k < 5; k++) EXPECT_EQ(px(k, 20), rgb(reds[k], 0, 0)) << k;
    // Steep line, reversed direction, clipped by the drawing area.
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(0, 0, 1023, 5);
    sw_draw_line(2, 10, 0, 0, 1);
    for (auto [x, y] : covered(0)) EXPECT_LE(y, 5);
    EXPECT_EQ(px(0, 0), 1);
}

TEST_F(sw_rects, fill_copy_transfer) {
    sw_set_draw_area(500, 500, 501, 501);  // fills and copies ignore the drawing area and the mask bits
    sw_set_mask_bits(1, 1);
    sw_fill_rect(1016, 3, 16, 2, 0x1234);
    for (int y = 3; y < 5; y++) {
        for (int x = 1016; x < 1024; x++) EXPECT_EQ(px(x, y), 0x1234);
        for (int x = 0; x < 8; x++) EXPECT_EQ(px(x, y), 0x1234);
        EXPECT_EQ(px(8, y), 0);
        EXPECT_EQ(px(1015, y), 0);
    }
    EXPECT_EQ(covered(0).size(), 32u);
    sw_fill_rect(10, 510, 1, 4, 0x4321);  // wraps to rows 510, 511, 0, 1
    EXPECT_EQ(px(10, 511), 0x4321);
    EXPECT_EQ(px(10, 1), 0x4321);
    EXPECT_EQ(px(10, 2), 0);

    // Overlapping copy downwards repeats rows already copied.
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_mask_bits(0, 0);
    for (int x = 0; x < 4; x++) px(100 + x, 0) = uint16_t(x + 1), px(100 + x, 1) = uint16_t(x + 11);
    sw_copy_rect(100, 0, 100, 1, 4, 2);
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(px(100 + x, 1), x + 1);
        EXPECT_EQ(px(100 + x, 2), x + 1);
    }
    // Horizontal overlap is exact: each row is read completely before it is written.
    sw_copy_rect(100, 0, 101, 0, 4, 1);
    for (int x = 0; x < 4; x++) EXPECT_EQ(px(101 + x, 0), x + 1);
    // Mask check protects bit-15 pixels; mask set forces bit 15.
    px(200, 5) = 0x8000;
    px(300, 5) = 0x0055;
    px(301, 5) = 0x0066;
    sw_set_mask_bits(1, 1);
    sw_copy_rect(300, 5, 200, 5, 2, 1);
    EXPECT_EQ(px(200, 5), 0x8000);
    EXPECT_EQ(px(201, 5), 0x8066);

    // Transfers wrap pixel by pixel and read back the same block.
    std::vector<uint16_t> block(6 * 3);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint16_t(0x100 + i);
    sw_vram_transfer_in(1021, 510, 6, 3, block.data());
    EXPECT_EQ(px(1021, 510), 0x100);
    EXPECT_EQ(px(2, 0), 0x100 + 2 * 6 + 5);
    std::vector<uint16_t> back(block.size());
    sw_vram_transfer_out(1021, 510, 6, 3, back.data());
    EXPECT_EQ(back, block);
    sw_vram_write(1024 + 7, 512 + 9, 0xBEEF);
    EXPECT_EQ(px(7, 9), 0xBEEF);
    EXPECT_EQ(sw_vram_read(7, 9), 0xBEEF);

    // Display conversion widens each channel as (c << 3) | (c >> 2) and drops bit 15.
    px(0, 0) = 0x7FFF;
    px(1, 0) = 0x001F;
    px(2, 0) = 0x8000 | rgb(0, 16, 1);
    uint32_t out[3];
    EXPECT_EQ(sw_render_display(out, sizeof out, 0, 0, 3, 1), 3);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFFFF0000u);
    EXPECT_EQ(out[2], 0xFF008408u);
}

TEST_F(sw_rects, mark_dirty_rows) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_set_draw_area(0, 0, 1023, 100);
    sw_draw_flat_rect(0, 10, 5, 3, 1);
    sw_draw_flat_triangle(0, 90, 10, 90, 0, 200, 1);  // rows past the drawing area are not drawn, not marked
    sw_set_mask_bits(0, 1);
    px(0, 50) = 0x8000;
    sw_draw_flat_rect(0, 50, 1, 1, 1);  // fully masked: nothing stored
    const uint64_t* mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[0], uint64_t(7) << 10);
    EXPECT_EQ(mask[1], ~uint64_t(0) << (90 - 64) & ~(~uint64_t(0) << (101 - 64)));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3 + 11);
}

// Bad input: huge coordinates only ever touch pixels inside the clip rectangle (the sanitizer build checks the rest).
TEST_F(sw_rects, huge_coordinates_stay_inside_the_clip) {
    std::fill(vram.begin(), vram.end(), 0x0101);
    sw_renderer_set_scale(2);
    sw_set_draw_area(100, 50, 300, 150);
    for (int x = 0; x < 256; x++) texel(x, 0) = 0x0202;  // inside the texture page only; outside is the sentinel
    std::vector<uint16_t> before = vram;
    sw_draw_flat_rect(-100000, -100000, 200000, 200000, 0x7FFF);
    sw_draw_textured_rect(-100000, 40, 200000, 20, 0, 0, 0, 0, kPage15);
    sw_draw_textured_rect_scaled(-100000, -5, 200000, 300000, 0, 0, 255, 1, 0, 0, kPage15);
    sw_draw_textured_rect_scaled(INT32_MIN / 2, INT32_MIN / 2, INT32_MAX, INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, 0, 0,
                                 kPage15);
    sw_draw_line(-1000000, -1000000, 1000000, 1000000, 0x7FFF);
    sw_draw_line(-1000000, 120, 1000000, 100, 0x7FFF);
    sw_draw_flat_triangle(INT32_MIN, INT32_MIN, INT32_MAX, 0, 0, INT32_MAX, 0x7FFF);
    sw_draw_gouraud_triangle(-2000000000, 100, 0, 2000000000, 60, 0x7FFF, 150, 2000000000, 0x1F);
    sw_draw_textured_triangle(-1000000, 60, 0, 0, 1000000, 60, 255, 0, 0, 1000000000, 0, 255, 0, 0, kPage15);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++)
            if (x < 100 || x > 300 || y < 50 || y > 150) {
                ASSERT_EQ(px(x, y), before[size_t(y) * 1024 + x]);
            }
    EXPECT_NE(px(200, 100), 0x0101);
    int32_t w, h;
    const uint16_t* hr = sw_hires_surface(&w, &h);
    ASSERT_NE(hr, nullptr);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (x < 200 || x > 601 || y < 100 || y > 301) {
                ASSERT_EQ(hr[size_t(y) * w + x], 0) << x << "," << y;
            }
}

// ---------------------------------------------------------------------------------------------------------------
// Internal resolution

TEST_F(sw_scale, clamping_and_state) {
    const int cases[][3] = {{0, 1, 0}, {-3, 1, 0}, {1, 1, 0}, {2, 2, 2048}, {9, 4, 4096}};
    for (const auto& c : cases) {
        EXPECT_EQ(sw_renderer_set_scale(c[0]), c[1]) << c[0];
        EXPECT_EQ(sw_renderer_scale(), c[1]);
        int32_t w, h;
        const uint16_t* hr = sw_hires_surface(&w, &h);
        EXPECT_EQ(hr != nullptr, c[2] != 0);
        EXPECT_EQ(w, c[2] ? c[2] : 1024);
        EXPECT_EQ(h, c[2] ? c[2] / 2 : 512);
    }
    int32_t area[4];
    sw_set_draw_area(-5, 600, 2000, -1);
    sw_get_draw_area(&area[0], &area[1], &area[2], &area[3]);
    EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{0, 511, 1023, 0}));
    // Filtering requested under faithful authority comes back when the switch goes off.
    sw_set_faithful_authority(1);
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
    sw_set_texture_filter(0);
}

TEST_F(sw_scale, transfer_replicates_blocks) {
    sw_renderer_set_scale(3);
    std::vector<uint16_t> image(1024 * 512);
    for (size_t i = 0; i < image.size(); i++) image[i] = uint16_t(i * 2654435761u >> 7);
    sw_vram_transfer_in(0, 0, 1024, 512, image.data());
    EXPECT_EQ(vram, image);
    int32_t w, h;
    const uint16_t* hr = sw_hires_surface(&w, &h);
    ASSERT_EQ(w, 3072);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(hr[size_t(y) * w + x], image[size_t(y / 3) * 1024 + x / 3]);
    // Single writes, fills and copies keep the surface in step.
    sw_vram_write(5, 6, 0x1111);
    sw_fill_rect(1020, 0, 8, 1, 0x2222);
    sw_copy_rect(5, 6, 100, 200, 1, 1);
    EXPECT_EQ(hr[size_t(6 * 3 + 2) * w + 5 * 3 + 2], 0x1111);
    EXPECT_EQ(hr[size_t(2) * w + 3071], 0x2222);
    EXPECT_EQ(hr[size_t(1) * w + 3 * 3 + 1], 0x2222);  // the fill wrapped to column 3
    EXPECT_EQ(hr[size_t(200 * 3 + 1) * w + 100 * 3 + 1], 0x1111);
    std::vector<uint32_t> out(9);
    EXPECT_EQ(sw_render_display_hires(out.data(), 3 * 4, 5, 6, 1, 1), 9);
    for (uint32_t p : out) EXPECT_EQ(p, sw_pixel_to_argb(0x1111));
}

TEST_F(sw_scale, sprite_and_precise_vertices) {
    sw_renderer_set_scale(2);
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) texel(u, v) = uint16_t(1 + u + 16 * v);
    sw_draw_textured_rect(40, 40, 16, 16, 0, 0, 0, 0, kPage15);
    int32_t w, h;
    const uint16_t* hr = sw_hires_surface(&w, &h);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) ASSERT_EQ(hr[size_t(80 + y) * w + 80 + x], 1 + x / 2 + 16 * (y / 2));
    EXPECT_EQ(hr[size_t(80) * w + 79], 0);
    EXPECT_EQ(hr[size_t(80) * w + 112], 0);

    // Precise vertices round s * p / 65536 to nearest, halves away from zero, on the hi-res target only.
    const int32_t one_quarter = 65536 + 16384;  // 1.25 -> 2.5 -> 3
    sw_set_precise_triangle(1, one_quarter, 200 << 16, one_quarter, 210 << 16, 20 << 16, 200 << 16);
    sw_draw_flat_triangle(1, 200, 1, 210, 20, 200, 0x7FFF);
    EXPECT_EQ(hr[size_t(401) * w + 2], 0);
    EXPECT_EQ(hr[size_t(401) * w + 3], 0x7FFF);
    EXPECT_EQ(px(1, 200), 0x7FFF);  // VRAM keeps the integer vertices
    // Consumed by that triangle: the next one is drawn from its integer vertices again.
    sw_draw_flat_triangle(1, 300, 1, 310, 20, 300, 0x7FFF);
    EXPECT_EQ(hr[size_t(601) * w + 2], 0x7FFF);
    const int32_t almost = 65536 + 13107;  // 1.2 -> 2.4 -> 2
    sw_set_precise_triangle(1, almost, 400 << 16, almost, 410 << 16, 20 << 16, 400 << 16);
    sw_draw_flat_triangle(1, 400, 1, 410, 20, 400, 0x7FFF);
    EXPECT_EQ(hr[size_t(801) * w + 2], 0x7FFF);
    // -1.25 -> -2.5 -> -3: the right edge runs from (-3, 0) to (5, 16) and reaches column 0 on row 7, not 5.
    sw_set_precise_triangle(1, -20 << 16, 0, -81920, 0, 163840, 8 << 16);
    std::fill(hr_mut(), hr_mut() + size_t(w) * 20, 0);
    sw_draw_flat_triangle(-20, 0, -1, 0, 2, 8, 0x1F);
    EXPECT_EQ(hr[size_t(5) * w], 0);
    EXPECT_EQ(hr[size_t(6) * w], 0);
    EXPECT_EQ(hr[size_t(7) * w], 0x1F);
}

// ---------------------------------------------------------------------------------------------------------------
// Native-wide surfaces

TEST_F(sw_wide, surfaces_lifecycle) {
    sw_renderer_set_scale(2);
    sw_wide_configure(384, 32);
    EXPECT_EQ(sw_wide_set_target(0), 1);
    int32_t w = 0, h = 0;
    ASSERT_NE(sw_wide_surface(0, &w, &h), nullptr);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(sw_wide_set_target(320), 1);
    sw_wide_configure(384, 40);
    EXPECT_NE(sw_wide_surface(0, nullptr, nullptr), nullptr);
    EXPECT_NE(sw_wide_surface(320, nullptr, nullptr), nullptr);
    sw_wide_configure(400, 40);
    EXPECT_EQ(sw_wide_surface(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(sw_wide_surface(320, nullptr, nullptr), nullptr);

    // Four origins at most: a fifth has no surface and drawing touches VRAM and the hi-res surface only.
    for (int origin : {0, 100, 200, 300}) EXPECT_EQ(sw_wide_set_target(origin), 1);
    EXPECT_EQ(sw_wide_set_target(400), 0);
    sw_draw_flat_rect(400, 0, 4, 4, 1);
    EXPECT_EQ(px(400, 0), 1);
    // A scale change discards the surfaces.
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw_wide_surface(0, nullptr, nullptr), nullptr);
    std::vector<uint32_t> small(10);
    EXPECT_EQ(sw_wide_dump_full(small.data(), 10, nullptr, nullptr, 0), 0);
    int32_t probe_w = -1, probe_h = -1;
    EXPECT_EQ(sw_wide_dump_full(nullptr, 0, &probe_w, &probe_h, 0), 0);
    EXPECT_EQ(probe_w, 0) << "no surface, no size";
    EXPECT_EQ(probe_h, 0);
    EXPECT_EQ(sw_render_wide_display(small.data(), 40, 0, 0, 1), 0);
}

TEST_F(sw_wide, drawing_and_presentation) {
    sw_wide_configure(384, 32);  // 320-pixel picture with 32 columns each side
    sw_wide_set_target(0);
    int32_t w, h;
    const uint16_t* surf = sw_wide_surface(0, &w, &h);
    ASSERT_NE(surf, nullptr);
    // A clear over the whole 4:3 width covers the whole wide surface.
    sw_draw_flat_rect(0, 0, 320, 240, 0x1111);
    EXPECT_EQ(surf[0], 0x1111);
    EXPECT_EQ(surf[383], 0x1111);
    EXPECT_EQ(surf[size_t(239) * w + 200], 0x1111);
    EXPECT_EQ(surf[size_t(240) * w + 200], 0);
    // Smaller primitives land shifted by the offset.
    sw_draw_flat_rect(10, 300, 2, 1, 0x2222);
    EXPECT_EQ(surf[size_t(300) * w + 42], 0x2222);
    EXPECT_EQ(surf[size_t(300) * w + 41], 0);
    sw_draw_line(-20, 310, -20, 310, 0x3333);  // off VRAM, but inside the left margin
    EXPECT_EQ(surf[size_t(310) * w + 12], 0x3333);
    sw_draw_flat_triangle(-30, 320, 0, 320, -30, 330, 0x4444);
    EXPECT_EQ(surf[size_t(320) * w + 2], 0x4444);

    // Margins: offset 0 or too wide changes nothing; otherwise only the chosen sides.
    sw_wide_clear_margins(0, 0, 1, 0x5555, 3);
    EXPECT_EQ(surf[31], 0x5555);
    EXPECT_EQ(surf[32], 0x1111);
    EXPECT_EQ(surf[352], 0x5555);
    sw_wide_configure(384, 0);
    sw_wide_clear_margins(0, 1, 1, 0x6666, 3);
    EXPECT_EQ(surf[size_t(1) * w], 0x1111);
    sw_wide_configure(384, 32);
    sw_wide_clear(0, 2, 1, 0x7777);
    EXPECT_EQ(surf[size_t(2) * w + 0], 0x7777);
    EXPECT_EQ(surf[size_t(2) * w + 383], 0x7777);

    // Presentation repeats the last row past 511; the full dump needs room for the whole surface.
    std::vector<uint32_t> out(size_t(w) * 2);
    EXPECT_EQ(sw_render_wide_display(out.data(), w * 4, 0, 511, 2), w * 2);
    EXPECT_EQ(out[0], out[size_t(w)]);
    std::vector<uint32_t> full(size_t(w) * h);
    EXPECT_EQ(sw_wide_dump_full(full.data(), int32_t(full.size()) - 1, nullptr, nullptr, 0), 0);
    int32_t ow = 0, oh = 0;
    EXPECT_EQ(sw_wide_dump_full(nullptr, 0, &ow, &oh, 0), 0) << "without a buffer it only tells the size";
    EXPECT_EQ(ow, 384);
    EXPECT_EQ(oh, 512);
    ow = oh = 0;
    EXPECT_EQ(sw_wide_dump_full(full.data(), int32_t(full.size()), &ow, &oh, 0), w * h);
    EXPECT_EQ(ow, 384);
    EXPECT_EQ(oh, 512);
    EXPECT_EQ(full[size_t(300) * w + 42], sw_pixel_to_argb(0x2222));
}

TEST_F(sw_wide, feedback_and_backdrop) {
    sw_wide_configure(384, 32);
    sw_wide_clear(320, 0, 512, 0);
    sw_wide_clear(0, 0, 512, rgb(4, 4, 4));
    const uint16_t* src = sw_wide_surface(320, nullptr, nullptr);
    const uint16_t* dst = sw_wide_surface(0, nullptr, nullptr);
    ASSERT_NE(src, nullptr);
    // Feedback from the current surface itself does nothing.
    sw_wide_set_target(320);
    sw_wide_clear(320, 10, 1, rgb(8, 8, 8));
    sw_wide_feedback_rect(320, 0, 10, 0, 20, 4, 1, 128, 128, 128, 0, -1);
    EXPECT_EQ(src[size_t(20) * 384 + 32], 0);
    // Opaque copy: modulated source pixels with bit 15 set; additive: blended with the destination.
    sw_wide_set_target(0);
    sw_wide_feedback_rect(320, 288, 10, -32, 20, 4, 1, 128, 128, 128, 0, -1);  // source column 0 to column 0
    sw_wide_feedback_rect(320, -1000000000, -5, -1000000000, 20, INT32_MAX, INT32_MAX, 128, 128, 128, 1, -1);
    EXPECT_EQ(dst[size_t(20) * 384 + 0], rgb(8, 8, 8) | 0x8000);
    sw_wide_feedback_rect(320, 320, 10, 0, 21, 4, 1, 255, 255, 255, 0, 1);
    EXPECT_EQ(dst[size_t(21) * 384 + 32], rgb(4 + 15, 4 + 15, 4 + 15) | 0x8000);

    // A backdrop sprite is stretched about the centre of the picture to cover the whole surface.
    set_backdrop(true);
    ASSERT_EQ(psx_ws_prim_in_backdrop(), 1);
    for (int u = 0; u < 256; u++) texel(u, 0) = 0x0123;
    sw_draw_textured_rect(0, 100, 320, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(dst[size_t(100) * 384 + 0], 0x0123);
    EXPECT_EQ(dst[size_t(100) * 384 + 383], 0x0123);
    set_backdrop(false);
    sw_draw_textured_rect(0, 101, 320, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(dst[size_t(101) * 384 + 31], rgb(4, 4, 4));
    EXPECT_EQ(dst[size_t(101) * 384 + 32], 0x0123);
}

// ---------------------------------------------------------------------------------------------------------------
// Properties over random input (seeded, bounded)

// Two triangles that share an edge, drawn additively, never blend a pixel twice.
TEST_F(sw_property, shared_edges_blend_once) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> cx(-40, 340), cy(-40, 280);
    for (int u = 0; u < 256; u++)
        for (int v = 0; v < 4; v++) texel(u, v) = uint16_t(0x8000 | rgb(1, 0, 0));
    sw_set_semi_transparency(1, 1);
    for (int iter = 0; iter < 400; iter++) {
        int x[4], y[4];
        long long side0, side3;
        do {
            for (int k = 0; k < 4; k++) x[k] = cx(rng), y[k] = cy(rng);
            auto side = [&](int k) {
                return (long long)(x[2] - x[1]) * (y[k] - y[1]) - (long long)(y[2] - y[1]) * (x[k] - x[1]);
            };
            side0 = side(0);
            side3 = side(3);
        } while (side0 == 0 || side3 == 0 || (side0 > 0) == (side3 > 0));
        if (iter % 2) {
            sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], rgb(1, 0, 0));
            sw_draw_flat_triangle(x[1], y[1], x[3], y[3], x[2], y[2], rgb(1, 0, 0));
        } else {
            sw_draw_textured_triangle(x[0], y[0], 0, 0, x[1], y[1], 200, 1, x[2], y[2], 30, 3, 0, 0, kPage15);
            sw_draw_textured_triangle(x[2], y[2], 9, 0, x[1], y[1], 0, 2, x[3], y[3], 255, 3, 0, 0, kPage15);
        }
        for (int row = 0; row < 280; row++)
            for (int col = 0; col < 340; col++) {
                uint16_t& p = px(col, row);
                ASSERT_LE(p & 0x7FFF, 1) << "iteration " << iter << " pixel " << col << "," << row;
                p = 0;
            }
    }
}

// Every pixel outside [lo, hi] x [top, bottom] of an image still holds what it held before.
bool untouched_outside(const uint16_t* img, const uint16_t* want, int width, int height, int lo, int hi, int top,
                       int bottom) {
    for (int y = 0; y < height; y++) {
        const uint16_t* row = img + size_t(y) * size_t(width);
        const uint16_t* ref = want + size_t(y) * size_t(width);
        if (y < top || y > bottom || lo > hi) {
            if (std::memcmp(row, ref, size_t(width) * 2) != 0) return false;
            continue;
        }
        const size_t left = size_t(std::max(lo, 0)), right = size_t(std::min(hi + 1, width));
        if (std::memcmp(row, ref, left * 2) != 0) return false;
        if (std::memcmp(row + right, ref + right, (size_t(width) - right) * 2) != 0) return false;
    }
    return true;
}

// Random primitives under random drawing areas never write outside them, on VRAM and on the hi-res surface.
TEST_F(sw_property, clip_rectangle_is_never_left) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> coord(-3000, 3000), small(-50, 1100), size(-10, 1500), any(0, 0xFFFF);
    sw_renderer_set_scale(2);
    int32_t hw, hh;
    uint16_t* hr = const_cast<uint16_t*>(sw_hires_surface(&hw, &hh));
    for (int u = 0; u < 256; u++) texel(u, 0) = 0x8421;
    for (int iter = 0; iter < 60; iter++) {
        const int l = std::uniform_int_distribution<int>(0, 1023)(rng), r = std::uniform_int_distribution<int>(0, 1023)(rng);
        const int t = std::uniform_int_distribution<int>(0, 511)(rng), b = std::uniform_int_distribution<int>(0, 511)(rng);
        sw_set_draw_area(l, t, r, b);
        sw_set_semi_transparency(iter & 1, iter & 3);
        sw_set_texture_filter(iter % 3 == 0);
        std::fill(vram.begin(), vram.end(), 0x0F0F);
        std::fill(hr, hr + size_t(hw) * hh, 0x0F0F);
        for (int u = 0; u < 256; u++) texel(u, 0) = 0x8421;
        const std::vector<uint16_t> page(vram.begin(), vram.begin() + 1024);
        for (int prim = 0; prim < 6; prim++) {
            auto c = [&] { return prim & 1 ? coord(rng) : small(rng); };
            switch (prim) {
                case 0: sw_draw_flat_triangle(c(), c(), c(), c(), c(), c(), uint16_t(any(rng))); break;
                case 1:
                    sw_draw_gouraud_triangle(c(), c(), uint16_t(any(rng)), c(), c(), uint16_t(any(rng)), c(), c(),
                                             uint16_t(any(rng)));
                    break;
                case 2:
                    sw_draw_textured_triangle(c(), c(), 0, 0, c(), c(), 255, 0, c(), c(), 0, 0, 0, 0, kPage15);
                    break;
                case 3: sw_draw_flat_rect(c(), c(), size(rng), size(rng), uint16_t(any(rng))); break;
                case 4:
                    sw_draw_textured_rect_scaled(c(), c(), size(rng), size(rng), 0, 0, 255, 0, 0, 0, kPage15);
                    break;
                default: sw_draw_shaded_line(c(), c(), uint16_t(any(rng)), c(), c(), uint16_t(any(rng))); break;
            }
        }
        std::vector<uint16_t> want_vram(vram.size(), 0x0F0F), want_hr(size_t(hw) * hh, 0x0F0F);
        std::copy(page.begin(), page.end(), want_vram.begin());
        ASSERT_TRUE(untouched_outside(vram.data(), want_vram.data(), 1024, 512, l, r, t, b)) << "iteration " << iter;
        ASSERT_TRUE(untouched_outside(hr, want_hr.data(), hw, hh, 2 * l, 2 * r + 1, 2 * t, 2 * b + 1))
            << "iteration " << iter;
    }
    sw_set_texture_filter(0);
}

// Every target's pixels after random shaded triangles, textured triangles and sprites of every depth under random
// blend, mask, window, modulation, dither and drawing area, over random VRAM (texels and CLUTs, a quarter of them
// transparent); drawn by the specialised spans, or by the per-pixel routines.
std::vector<uint16_t> draw_span_scene(std::vector<uint16_t>& vram, unsigned seed, int scale, bool wide,
                                      bool reference) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<uint16_t> image(1024 * 512);
    for (uint16_t& w : image) w = pick(0, 3) == 0 ? 0 : uint16_t(pick(0, 0xFFFF));
    sw_renderer_set_scale(scale);
    sw_renderer_init(vram.data());
    sw_vram_transfer_in(0, 0, 1024, 512, image.data());
    if (wide) {
        sw_wide_configure(427, 53);
        sw_wide_set_target(0);
    }
    sw_set_reference_spans(reference);
    auto page = [&] { return pick(0, 31) | pick(0, 2) << 7; };
    auto uv = [&] { return pick(0, 9) == 0 ? pick(-300, 600) : pick(0, 255); };
    for (int prim = 0; prim < 160; prim++) {
        switch (pick(0, 5)) {
            case 0: sw_set_semi_transparency(pick(0, 1), pick(0, 3)); break;
            case 1: sw_set_mask_bits(pick(0, 1), pick(0, 1)); break;
            case 2: sw_set_texture_window(pick(0, 2) == 0 ? uint32_t(pick(0, 0xFFFFF)) : 0); break;
            case 3: {
                const bool neutral = pick(0, 1) != 0;
                sw_set_color_modulation(neutral ? 128 : pick(0, 255), neutral ? 128 : pick(0, 255),
                                        neutral ? 128 : pick(0, 255), pick(0, 3) == 0);
                break;
            }
            case 4: sw_set_dither(pick(0, 1)); break;
            default: sw_set_draw_area(pick(0, 200), pick(0, 150), pick(100, 1023), pick(80, 511)); break;
        }
        const int x = pick(-30, 330), y = pick(-30, 250), w = pick(1, 64), h = pick(1, 64);
        switch (pick(0, 3)) {
            case 0: {  // thin slivers too: steep colour planes
                const uint16_t c0 = uint16_t(pick(0, 0xFFFF)), c1 = uint16_t(pick(0, 0xFFFF));
                sw_draw_gouraud_triangle(x, y, c0, x + w, y + pick(-3, 3), c1, x + pick(-40, 40), y + h,
                                         uint16_t(pick(0, 0xFFFF)));
                break;
            }
            case 1:
                sw_draw_textured_triangle(x, y, uv(), uv(), x + w, y + pick(-20, 20), uv(), uv(), x + pick(-40, 40),
                                          y + h, uv(), uv(), pick(0, 1023), pick(0, 511), page());
                break;
            case 2:
                sw_draw_shaded_textured_triangle(x, y, uv(), uv(), uint32_t(pick(0, 0xFFFFFF)), x + w, y, uv(), uv(),
                                                 uint32_t(pick(0, 0xFFFFFF)), x, y + h, uv(), uv(),
                                                 uint32_t(pick(0, 0xFFFFFF)), pick(0, 1023), pick(0, 511), page(),
                                                 pick(0, 3) == 0);
                break;
            default: sw_draw_textured_rect(x, y, w, h, uv(), uv(), pick(0, 1023), pick(0, 511), page()); break;
        }
    }
    sw_set_reference_spans(0);
    std::vector<uint16_t> out = vram;
    int32_t width = 0, height = 0;
    if (const uint16_t* hr = sw_hires_surface(&width, &height); hr && scale > 1)
        out.insert(out.end(), hr, hr + size_t(width) * size_t(height));
    if (const uint16_t* ws = sw_wide_surface(0, &width, &height))
        out.insert(out.end(), ws, ws + size_t(width) * size_t(height));
    return out;
}

// The spans specialised per texture depth, window, blend state and scale store what the per-pixel routines store.
TEST_F(sw_property, specialised_spans_match_the_per_pixel_routines) {
    struct Case {
        unsigned seed;
        int scale;
        bool wide;
    };
    for (const Case c : {Case{1, 1, false}, Case{2, 1, false}, Case{3, 2, false}, Case{4, 4, true}}) {
        const std::vector<uint16_t> fast = draw_span_scene(vram, c.seed, c.scale, c.wide, false);
        const std::vector<uint16_t> reference = draw_span_scene(vram, c.seed, c.scale, c.wide, true);
        ASSERT_EQ(fast.size(), reference.size());
        const size_t n = fast.size(), vram_words = 1024 * 512;
        size_t differing = 0, first = n;
        for (size_t i = 0; i < n; i++)
            if (fast[i] != reference[i]) differing++, first = std::min(first, i);
        EXPECT_EQ(differing, 0u) << "seed " << c.seed << ", first at word " << first << " ("
                                 << (first < vram_words ? "VRAM" : "scaled surface") << ")";
    }
}

// A texture modulated in one channel only is modulated: the spans take the unmodulated shortcut only when all three
// channels are neutral.
TEST_F(sw_property, a_texture_modulated_in_one_channel_matches_the_per_pixel_routines) {
    for (int channel = 0; channel < 3; channel++) {
        int mod[3] = {128, 128, 128};
        mod[channel] = 64;
        std::vector<uint16_t> drawn[2];
        for (int reference = 0; reference < 2; reference++) {
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++) texel(x, y) = uint16_t(0x0421 * ((x + y) & 31) | 0x0001);
            sw_set_reference_spans(reference);
            sw_set_color_modulation(mod[0], mod[1], mod[2], 0);
            sw_draw_textured_triangle(0, 300, 0, 0, 60, 300, 60, 0, 0, 360, 0, 60, 0, 0, 8 | 2 << 7);
            sw_set_reference_spans(0);
            drawn[reference] = vram;
        }
        sw_set_color_modulation(128, 128, 128, 0);
        const uint16_t at = drawn[0][size_t(310) * 1024 + 10];
        EXPECT_NE(at, 0) << "channel " << channel << " drawn";
        EXPECT_NE(at, texel(10, 10)) << "channel " << channel << " modulated";
        EXPECT_TRUE(drawn[0] == drawn[1]) << "channel " << channel;
    }
}

// An 8-bit page at VRAM's right edge reads its texels past column 1023 from column 0 on.
TEST_F(sw_rects, an_8_bit_page_at_the_right_edge_wraps_to_column_0) {
    for (int x = 0; x < 64; x++) px(x, 0) = uint16_t((2 * x + 1) << 8 | (2 * x));
    for (int i = 0; i < 256; i++) px(i, 500) = uint16_t(0x4000 | i);  // the CLUT: texel i gives 0x4000 | i
    sw_draw_textured_rect(0, 300, 128, 1, 128, 0, 0, 500, 15 | 1 << 7);
    for (int i = 0; i < 128; i++) ASSERT_EQ(px(i, 300), 0x4000 | i) << "pixel " << i;
}

// ---------------------------------------------------------------------------------------------------------------
// Backend record and VRAM dump

TEST_F(sw_backend, record) {
    EXPECT_STREQ(SW_BACKEND.name, "software");
    EXPECT_EQ(SW_BACKEND.set_dither, &sw_set_dither);
    EXPECT_EQ(SW_BACKEND.set_depth_triangle, nullptr);
    EXPECT_EQ(SW_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(SW_BACKEND.vram_upload_open, nullptr);
    EXPECT_EQ(SW_BACKEND.render_wide_display, &sw_render_wide_display);
    EXPECT_EQ(SW_BACKEND.wide_feedback_rect, &sw_wide_feedback_rect);
    // Through the dispatch layer, the table draws into the image it was given.
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    gr_init(vram.data());
    gr_draw_flat_rect(1, 2, 1, 1, 0x1234);
    EXPECT_EQ(px(1, 2), 0x1234);
    EXPECT_EQ(gr_vram_read(1, 2), 0x1234);
}

TEST_F(sw_png, dump_round_trip) {
    for (int x = 0; x < 1024; x++) px(x, 0) = uint16_t(x * 37);
    px(5, 300) = 0x7FFF;
    px(6, 300) = 0x801F;
    const auto dir = vexlan_test::temp_dir("sw_png");
    const std::string path = (dir / "vram.png").string();
    ASSERT_EQ(sw_vram_write_png(vram.data(), path.c_str()), 0);
    int w = 0, h = 0, n = 0;
    unsigned char* img = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    for (int y : {0, 300, 511})
        for (int x = 0; x < 1024; x++) {
            const uint32_t want = sw_pixel_to_argb(px(x, y));
            const unsigned char* p = img + (size_t(y) * 1024 + x) * 3;
            ASSERT_EQ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]), want & 0xFFFFFF) << x << "," << y;
        }
    stbi_image_free(img);
    EXPECT_EQ(sw_vram_write_png(vram.data(), (dir / "missing" / "vram.png").c_str()), -1);
}

}  // namespace
