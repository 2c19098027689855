// Depth testing of precise 3D triangles and seam closing in the OpenGL renderer: the geometry on its own, and drawn
// headless on an EGL surfaceless context (Mesa's llvmpipe here), read back as VRAM words or internal-scale pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_headless.h"
#include "hw/gpu/gpu_render.h"
#include "render/gl_depth.h"
#include "render/gl_internal.h"
#include "render/gpu_gl_renderer.h"

namespace {

// ---- geometry ----

TEST(gl_depth_seams, expansion_moves_corners_out_and_weights_reproduce_them) {
    float xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10}, w[9];
    const uint64_t before = glr::s_seam_tris;
    ASSERT_EQ(glr::seam_expand(xs, ys, w, 1.0f), 1);
    EXPECT_EQ(glr::s_seam_tris, before + 1);
    EXPECT_NEAR(xs[0], -1.0f, 1e-5f);
    EXPECT_NEAR(ys[0], -1.0f, 1e-5f);
    const float ox[3] = {0, 10, 0}, oy[3] = {0, 0, 10};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(w[3 * i] + w[3 * i + 1] + w[3 * i + 2], 1.0f, 1e-5f) << "row " << i;
        // The weights give back the moved position from the given corners.
        float bx = 0, by = 0;
        for (int j = 0; j < 3; j++) bx += w[3 * i + j] * ox[j], by += w[3 * i + j] * oy[j];
        EXPECT_NEAR(bx, xs[i], 1e-4f);
        EXPECT_NEAR(by, ys[i], 1e-4f);
    }
    // The far edge moved out by exactly the width: its distance from the (moved) corner at the origin grows by
    // sqrt(2) along the diagonal, and the hypotenuse corners stay on the pushed-out line x + y = 10 + sqrt(2).
    EXPECT_NEAR(xs[1] + ys[1], 10.0f + std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(xs[2] + ys[2], 10.0f + std::sqrt(2.0f), 1e-4f);

    // The same triangle wound the other way moves the same corner the same way.
    float rx[3] = {0, 0, 10}, ry[3] = {0, 10, 0};
    ASSERT_EQ(glr::seam_expand(rx, ry, w, 1.0f), 1);
    EXPECT_NEAR(rx[0], -1.0f, 1e-5f);
    EXPECT_NEAR(ry[0], -1.0f, 1e-5f);
}

TEST(gl_depth_seams, degenerate_triangles_and_zero_width_are_left_alone) {
    struct Case {
        float xs[3], ys[3], width;
    };
    const Case cases[] = {
        {{0, 5, 10}, {0, 5, 10}, 1.0f},  // collinear
        {{0, 0, 10}, {0, 0, 10}, 1.0f},  // two corners on one point
        {{0, 10, 0}, {0, 0, 10}, 0.0f},  // nothing to push by
    };
    for (const Case& c : cases) {
        float xs[3], ys[3], w[9];
        std::memcpy(xs, c.xs, sizeof xs);
        std::memcpy(ys, c.ys, sizeof ys);
        const uint64_t before = glr::s_seam_tris;
        EXPECT_EQ(glr::seam_expand(xs, ys, w, c.width), 0);
        EXPECT_EQ(glr::s_seam_tris, before);
        EXPECT_EQ(std::memcmp(xs, c.xs, sizeof xs), 0);
    }
}

TEST(gl_depth_seams, a_sharp_corner_moves_by_twice_the_width) {
    const double a = 10.0 * M_PI / 180.0;
    float xs[3] = {0, 100, float(100 * std::cos(a))}, ys[3] = {0, 0, float(100 * std::sin(a))}, w[9];
    ASSERT_EQ(glr::seam_expand(xs, ys, w, 0.5f), 1);
    EXPECT_NEAR(std::hypot(xs[0], ys[0]), 1.0f, 1e-4f);
}

TEST(gl_depth_seams, moved_depths_interpolate_in_inverse_depth_and_stay_in_range) {
    // Weights of a vertex halfway between depths 100 and 300: 1 / ((1/100 + 1/300) / 2) = 150.
    const float half[9] = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1};
    float zs[3] = {100, 300, 200};
    glr::seam_sz(half, zs);
    EXPECT_NEAR(zs[0], 150.0f, 1e-3f);
    EXPECT_FLOAT_EQ(zs[1], 300.0f);
    // No inverse depth to go on: the vertex keeps its given depth, clamped to at least 1.
    const float none[9] = {0, 0, 0, 0, 1, 0, 0, 0, 1};
    float low[3] = {0.25f, 100, 100};
    glr::seam_sz(none, low);
    EXPECT_FLOAT_EQ(low[0], 1.0f);
    // Far depths keep their range above 65535; near ones are capped there.
    const float mix[9] = {0, 1, 0, 0, 1, 0, 0, 0, 1};
    float far[3] = {10, 100000, 10}, near[3] = {10, 70000.0f, 10};
    glr::seam_sz(mix, far);
    EXPECT_FLOAT_EQ(far[0], 100000.0f);
    near[1] = 60000.0f;
    glr::seam_sz(mix, near);
    EXPECT_FLOAT_EQ(near[0], 60000.0f);
}

TEST(gl_depth_seams, width_follows_mode_and_output_scale) {
    struct Case {
        int mode, scale;
        float width;
    };
    const Case cases[] = {{1, 4, 0.25f}, {1, 1, 0.0f}, {2, 2, 0.5f}, {2, 1, 0.0f}, {0, 4, 0.0f}};
    const int saved_mode = glr::s_pgxp_seam, saved_scale = glr::s_out_scale;
    unsetenv("PSX_PGXP_SEAM_PX");
    for (const Case& c : cases) {
        glr::s_pgxp_seam = c.mode;
        glr::s_out_scale = c.scale;
        EXPECT_FLOAT_EQ(glr::pgxp_seam_width(), c.width) << "mode " << c.mode << " scale " << c.scale;
    }
    glr::s_pgxp_seam = saved_mode;
    glr::s_out_scale = saved_scale;
}

// The flat program's decoding of a vertex alpha (mask, cp, dither, z), as the shader does it.
struct FlatCode {
    int mask, cp, dither;
    float z;
};
FlatCode decode_flat(float a) {
    FlatCode d{};
    if (a >= 0) {
        float code = std::floor(a * 0.5f);
        d.mask = int(a - 2 * code);
        if (code >= 131072) d.dither = 1, code -= 131072;
        if (code >= 65536) d.cp = 1;
        d.z = code - 65536.0f * float(d.cp);
    } else {
        uint32_t bits;
        const float p = -a;
        std::memcpy(&bits, &p, sizeof bits);
        d.mask = int(bits & 1), d.cp = int((bits >> 1) & 1), d.dither = int((bits >> 2) & 1);
        bits &= ~7u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        d.z = f - 2.0f;
    }
    return d;
}

TEST(gl_depth_codes, flat_codes_carry_mask_dither_and_depth) {
    struct Case {
        float z;
        int cp, mask, dither;
    };
    const Case cases[] = {{900, 0, 0, 0}, {900, 1, 1, 1}, {1234.5f, 0, 0, 0}, {65535, 1, 0, 1}, {100000, 1, 1, 0},
                          {3e6f, 0, 0, 1}};
    for (const Case& c : cases) {
        const FlatCode d = decode_flat(glr::flat_depth_code(c.z, c.cp, c.mask, c.dither));
        EXPECT_EQ(d.mask, c.mask) << c.z;
        EXPECT_EQ(d.cp, c.cp) << c.z;
        EXPECT_EQ(d.dither, c.dither) << c.z;
        EXPECT_NEAR(d.z, c.z, c.z > 65535 ? c.z * 1e-6f : 0.5f) << c.z;
    }
    EXPECT_EQ(glr::flat_depth_code(0, 1, 1, 1), 262145.0f);  // no depth: the base code
    // Textured: negative up to 65535 with cp above it, float bits with cp in bit 1 beyond.
    EXPECT_EQ(glr::tex_depth_code(900, 1), -(900.0f + 65536.0f));
    const float far = glr::tex_depth_code(100000, 1);
    uint32_t bits;
    std::memcpy(&bits, &far, sizeof bits);
    EXPECT_GT(far, 1.5f);
    EXPECT_EQ((bits >> 1) & 1u, 1u);
    EXPECT_EQ(glr::tex_depth_code(0, 1), 1.0f);
}

// ---- drawn ----

class GlDepthTest : public vexlan_test::GlHeadlessTest {
protected:
    void TearDown() override {
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
        gl_renderer_set_pgxp_depth_threshold(4096.0f);
        GlHeadlessTest::TearDown();
    }
    uint16_t word(int x, int y) {
        uint16_t w = 0;
        EXPECT_EQ(gl_renderer_fbo_peek(x, y, 1, 1, &w), 1);
        return w;
    }
};

// A precise triangle at depth z (all three corners), flat or textured (15-bit white texels at (640, 0), raw).
void precise(const float xs[3], const float ys[3], float z) {
    auto fx = [](float v) { return int32_t(std::lround(v * 65536.0f)); };
    GL_BACKEND.set_precise_triangle(1, fx(xs[0]), fx(ys[0]), fx(xs[1]), fx(ys[1]), fx(xs[2]), fx(ys[2]));
    GL_BACKEND.set_depth_triangle(1, z, z, z);
}
void triangle(bool textured, const int xs[3], const int ys[3], float z, uint16_t colour) {
    const float fx[3] = {float(xs[0]), float(xs[1]), float(xs[2])}, fy[3] = {float(ys[0]), float(ys[1]), float(ys[2])};
    if (textured) {
        const std::vector<uint16_t> texels(64 * 64, colour);
        GL_BACKEND.vram_transfer_in(640, 0, 64, 64, texels.data());
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    }
    if (z > 0) precise(fx, fy, z);
    if (textured)
        GL_BACKEND.draw_textured_triangle(xs[0], ys[0], 0, 0, xs[1], ys[1], 60, 0, xs[2], ys[2], 0, 60, 0, 0,
                                          10 | 2 << 7);
    else
        GL_BACKEND.draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colour);
}

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;
using gl_depth_drawn = GlDepthTest;

// Two overlapping triangles in two batches, the nearer one first: depth keeps it in front where depth testing
// applies.
TEST_F(gl_depth_drawn, nearer_triangles_stay_in_front_of_later_farther_ones) {
    struct Case {
        const char* name;
        int depth_on;
        bool first_textured, second_textured;
        float z_first, z_second;
        uint16_t expect;  // at a pixel both cover
    };
    const Case cases[] = {
        {"flat over flat", 1, false, false, 2000, 3000, kRed},
        {"textured over flat", 1, false, true, 2000, 3000, kRed},
        {"flat over textured", 1, true, false, 2000, 3000, kRed},
        {"farther first", 1, false, false, 3000, 2000, kGreen},
        {"depth off", 0, false, false, 2000, 3000, kGreen},
        {"nearer than the near limit", 1, false, false, 1000, 3000, kGreen},
        {"a jump by the threshold clears", 1, false, false, 2000, 2000 + 4096, kGreen},
        {"no precise depth", 1, false, false, 0, 3000, kGreen},
    };
    init_at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GL_BACKEND.fill_rect(0, 0, 256, 256, 0);
        gl_renderer_set_pgxp_depth(c.depth_on);
        const int a[3] = {10, 90, 10}, ay[3] = {10, 10, 90}, b[3] = {30, 110, 30}, by[3] = {30, 30, 110};
        triangle(c.first_textured, a, ay, c.z_first, kRed);
        GL_BACKEND.set_draw_offset(0, 0);  // a new batch: one batch's own triangles do not hide each other
        triangle(c.second_textured, b, by, c.z_second, kGreen);
        EXPECT_EQ(word(40, 40) & 0x7FFF, c.expect);
        EXPECT_EQ(word(90, 40) & 0x7FFF, kGreen);  // the second alone
        EXPECT_EQ(word(15, 15) & 0x7FFF, kRed);     // the first alone
    }
}

// Everything that starts a new picture clears depth before the next depth-tested triangle, counted by reason.
TEST_F(gl_depth_drawn, presents_fills_and_area_changes_clear_depth) {
    struct Case {
        const char* name;
        int reason;
        void (*between)();
    };
    const Case cases[] = {
        {"present", 4, [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 0); }},
        {"fill", 2, [] { GL_BACKEND.fill_rect(600, 400, 8, 8, 0); }},
        {"drawing area", 1, [] { GL_BACKEND.set_draw_area(0, 0, 511, 511); }},
    };
    init_at(1);
    gl_renderer_set_pgxp_depth(1);
    uint64_t tris0 = 0, clears0 = 0;
    gl_renderer_pgxp_render_stats(&tris0, &clears0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        const int a[3] = {10, 90, 10}, ay[3] = {10, 10, 90};
        triangle(false, a, ay, 2000, kRed);
        uint64_t before[5];
        gl_renderer_pgxp_depth_clear_reasons(before);
        c.between();
        triangle(false, a, ay, 3000, kGreen);  // farther: drawn only over a cleared buffer
        EXPECT_EQ(word(20, 20) & 0x7FFF, kGreen);
        uint64_t after[5];
        gl_renderer_pgxp_depth_clear_reasons(after);
        EXPECT_EQ(after[c.reason], before[c.reason] + 1);
    }
    uint64_t tris = 0, clears = 0;
    gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
    EXPECT_EQ(tris - tris0, 6u);
    EXPECT_GE(clears - clears0, 3u);
}

TEST_F(gl_depth_drawn, setters_keep_ranges_and_say_when_precise_vertices_are_wanted) {
    init_at(1);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-3), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(5), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_color_perspective(), 1);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-3), 1);  // perspective colour still wants them
    EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(0), 0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    EXPECT_EQ(gl_renderer_set_pgxp_depth(1), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 1u);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
}

// Two triangles of a quad whose shared edge does not quite meet (0.2 pixels apart, as two projections of
// one vertex can be): at 4x the gap shows as unpainted output pixels unless seams are closed.
TEST_F(gl_depth_drawn, seam_closing_fills_the_gap_between_precise_triangles_at_4x) {
    init_at(4);
    gl_renderer_set_pgxp_depth(1);
    auto gap_pixels = [&](int seam) {
        gl_renderer_set_pgxp_seam(seam);
        GL_BACKEND.fill_rect(0, 0, 128, 128, 0);
        const float ax[3] = {10, 60.0f, 10}, ay[3] = {10, 10, 60.0f};
        const float bx[3] = {60.3f, 60.3f, 10}, by[3] = {10, 60.3f, 60.3f};
        precise(ax, ay, 2000);
        GL_BACKEND.draw_flat_triangle(10, 10, 60, 10, 10, 60, kRed);
        precise(bx, by, 2000);
        GL_BACKEND.draw_flat_triangle(60, 10, 60, 60, 10, 60, kRed);
        std::vector<uint32_t> px(size_t(128 * 4) * 128 * 4);
        int w = 0, h = 0;
        EXPECT_GT(gl_renderer_read_display_hires(0, 0, 128, 128, px.data(), px.size(), &w, &h), 0);
        EXPECT_EQ(w, 512);
        int gaps = 0;
        // Along the diagonal inside the quad, away from its outer edges.
        for (int i = 20 * 4; i < 50 * 4; i++) {
            const int x = i, y = 70 * 4 - i;
            for (int dx = -2; dx <= 2; dx++)
                if ((px[size_t(y) * size_t(w) + size_t(x + dx)] & 0xFFFFFF) == 0) gaps++;
        }
        return gaps;
    };
    const uint64_t before = glr::s_seam_tris;
    EXPECT_GT(gap_pixels(0), 20);
    EXPECT_EQ(glr::s_seam_tris, before);
    EXPECT_EQ(gap_pixels(1), 0);
    EXPECT_EQ(glr::s_seam_tris, before + 2);
}

}  // namespace
