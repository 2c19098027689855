// Projected triangles of the OpenGL renderer: the homogeneous clipper on its own, and triangles drawn headless on an
// EGL surfaceless context (Mesa's llvmpipe here) and read back as VRAM words.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_headless.h"
#include "hw/gpu/gpu_render.h"
#include "render/gl_projected.h"
#include "render/gpu_gl_renderer.h"

namespace {

using glr::kProjMaxVertices;
using glr::kProjValues;

// A vertex at screen (x, y) with weight w and texel (u, v), white.
void vertex(double* v, double x, double y, double w, double u, double t) {
    const double values[kProjValues] = {x * w, y * w, w, u, t, 1, 1, 1};
    for (int k = 0; k < kProjValues; k++) v[k] = values[k];
}

TEST(gl_projected_clip, planes_cut_the_triangle_into_a_fan) {
    struct Case {
        const char* name;
        double xs[3], ys[3], ws[3];
        int vertices;
    };
    const Case cases[] = {
        {"inside, w 1", {10, 50, 10}, {10, 10, 50}, {1, 1, 1}, 3},
        {"behind w = 1", {10, 50, 10}, {10, 10, 50}, {0.5, 0.5, 0.5}, 0},
        {"one corner across the left bound", {-20, 50, 10}, {10, 10, 50}, {1, 1, 1}, 4},
        {"two corners across the left bound", {-20, 50, -20}, {10, 10, 50}, {1, 1, 1}, 3},
        {"outside the box", {300, 350, 300}, {10, 10, 50}, {1, 1, 1}, 0},
        {"one vertex behind w = 1", {10, 50, 10}, {10, 10, 50}, {1, 2, 0.5}, 4},
        {"corner past two bounds", {-50, 50, 10}, {-50, 10, 50}, {1, 1, 1}, 5},
    };
    for (const Case& c : cases) {
        double in[3][kProjValues], out[kProjMaxVertices][kProjValues];
        for (int k = 0; k < 3; k++) vertex(in[k], c.xs[k], c.ys[k], c.ws[k], 0, 0);
        const int n = glr::projected_clip(in, -1, 200, -1, 200, out);
        EXPECT_EQ(n, c.vertices) << c.name;
        for (int i = 0; i < n; i++) {
            EXPECT_GE(out[i][2], 1.0 - 1e-9) << c.name;
            EXPECT_GE(out[i][0] / out[i][2], -1.0 - 1e-9) << c.name;
            EXPECT_GE(out[i][1] / out[i][2], -1.0 - 1e-9) << c.name;
        }
    }
    // Unclipped, the triangle comes back as given.
    double in[3][kProjValues], out[kProjMaxVertices][kProjValues];
    for (int k = 0; k < 3; k++) vertex(in[k], 10 + k, 20, 1, k, 0);
    ASSERT_EQ(glr::projected_clip(in, -1, 200, -1, 200, out), 3);
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < kProjValues; j++) EXPECT_DOUBLE_EQ(out[k][j], in[k][j]);
}

class GlProjectedTest : public vexlan_test::GlHeadlessTest {
protected:
    void SetUp() override {
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(1);
        GL_BACKEND.set_draw_area(0, 0, 255, 255);
        const std::vector<uint16_t> page(64 * 64, 0x001F);  // red 15-bit texels at (640, 0)
        GL_BACKEND.vram_transfer_in(640, 0, 64, 64, page.data());
    }
    int red_pixels() {
        std::vector<uint16_t> words(256 * 256);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 256, 256, words.data()), 1);
        int n = 0;
        for (uint16_t w : words) n += (w & 0x7FFF) == 0x001F;
        return n;
    }
};
using gl_projected = GlProjectedTest;

TEST_F(gl_projected, triangles_are_drawn_clipped_to_the_drawing_area) {
    struct Case {
        const char* name;
        double xs[3], ys[3], w;
        int min_red, max_red;
    };
    // A right triangle with legs of 100 pixels covers about 5000 pixels; halfway past the area's left edge, about
    // 5000 - 1250 of them remain; behind w = 1 none.
    const Case cases[] = {
        {"inside", {20, 120, 20}, {20, 20, 120}, 1.0, 4900, 5100},
        {"behind w = 1", {20, 120, 20}, {20, 20, 120}, 0.5, 0, 0},
        {"across the left edge", {-50, 50, -50}, {20, 20, 120}, 1.0, 1200, 1300},
        {"scaled by w", {20, 120, 20}, {20, 20, 120}, 4.0, 4900, 5100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GL_BACKEND.fill_rect(0, 0, 256, 256, 0);
        double v[24];
        const double uv[3][2] = {{0, 0}, {60, 0}, {0, 60}};
        for (int k = 0; k < 3; k++) vertex(v + 8 * k, c.xs[k], c.ys[k], c.w, uv[k][0], uv[k][1]);
        gl_renderer_draw_projected_triangle(v, 10 | 2 << 7, 0, 0, 1, -1, 1);
        const int red = red_pixels();
        EXPECT_GE(red, c.min_red);
        EXPECT_LE(red, c.max_red);
    }
}

}  // namespace
