// Reprojection's pieces: the depth ratio and the depth pass's vertex list, and, drawn headless on an EGL pbuffer
// (Mesa's llvmpipe here), the depth-and-class pass, the warp of the real picture by a view's camera motion and the
// resolve that fills what the warp leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_headless.h"
#include "render/gl_internal.h"

namespace {

TEST(reproj_math, the_depth_scale_is_the_median_ratio_of_sixteen_or_more_pairs) {
    const struct {
        const char* what;
        std::vector<float> a, b;
        float scale;
    } cases[] = {
        {"fifteen pairs", std::vector<float>(15, 4.0f), std::vector<float>(15, 2.0f), 1.0f},
        {"sixteen pairs: the ninth smallest",
         {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         std::vector<float>(16, 1.0f),
         9.0f},
        {"a depth below 1 does not count",
         {0.5f, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.9f},
         1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glr::rp_pz_scale(c.a.data(), c.b.data(), uint32_t(c.a.size())), c.scale) << c.what;
    glr::rp_reset_gl();
}

TEST(reproj_math, quads_append_two_flat_triangles_and_the_list_grows) {
    uint32_t n = 0;
    ASSERT_EQ(glr::rp_push_quad(&n, 1, 2, 3, 4), 1);
    ASSERT_EQ(n, 6u);
    const float want[6][2] = {{1, 2}, {3, 2}, {1, 4}, {3, 2}, {3, 4}, {1, 4}};
    for (int i = 0; i < 6; i++) {
        const float* v = glr::s_rp.v + i * 5;
        EXPECT_EQ(v[0], want[i][0]) << "vertex " << i;
        EXPECT_EQ(v[1], want[i][1]);
        EXPECT_EQ(v[2] + v[3] + v[4], 0.0f) << "no depth, class 0, view 0";
    }
    EXPECT_EQ(glr::s_rp.vcap, 327680u) << "room for 65,536 vertices first";
    while (n + 6 <= 65536) ASSERT_EQ(glr::rp_push_quad(&n, 0, 0, 1, 1), 1);
    EXPECT_EQ(glr::s_rp.vcap, 327680u);
    ASSERT_EQ(glr::rp_push_quad(&n, 5, 6, 7, 8), 1);
    EXPECT_EQ(glr::s_rp.vcap, 655360u) << "then doubled";
    EXPECT_EQ(glr::s_rp.v[size_t(n - 2) * 5], 7.0f) << "what was there is kept";
    EXPECT_EQ(glr::s_rp.v[4 * 5], 3.0f);

    std::vector<uint32_t> keys = {7, 0xFFFFFFFFu, 3, 0};
    std::qsort(keys.data(), keys.size(), sizeof(uint32_t), glr::rp_vm_cmp);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0, 3, 7, 0xFFFFFFFFu})) << "keys compare unsigned";
    glr::rp_reset_gl();
}

class GlReprojectTest : public vexlan_test::GlHeadlessTest {
protected:
    std::vector<GLuint> textures, framebuffers, renderbuffers;
    void SetUp() override {
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(1);
        ASSERT_EQ(glr::rp_resources(), 1);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            vgl::glDeleteTextures(GLsizei(textures.size()), textures.data());
            vgl::glDeleteFramebuffers(GLsizei(framebuffers.size()), framebuffers.data());
            vgl::glDeleteRenderbuffers(GLsizei(renderbuffers.size()), renderbuffers.data());
            glr::rp_free();
        }
        GlHeadlessTest::TearDown();
    }
    GLuint texture(GLenum internal, int w, int h, GLenum type, const void* data) {
        const GLuint t = glr::make_texture(internal, w, h, GL_RGBA, type);
        if (data) {
            vgl::glBindTexture(GL_TEXTURE_2D, t);
            vgl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, type, data);
            vgl::glBindTexture(GL_TEXTURE_2D, 0);
        }
        textures.push_back(t);
        return t;
    }
    // A framebuffer over tex with a depth-stencil renderbuffer.
    GLuint target(GLuint tex, int w, int h) {
        GLuint rb, fbo;
        vgl::glGenRenderbuffers(1, &rb);
        vgl::glBindRenderbuffer(GL_RENDERBUFFER, rb);
        vgl::glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        vgl::glBindRenderbuffer(GL_RENDERBUFFER, 0);
        renderbuffers.push_back(rb);
        EXPECT_EQ(glr::make_fbo(&fbo, tex, rb), 1);
        framebuffers.push_back(fbo);
        return fbo;
    }
    template <typename T>
    std::vector<T> read(GLuint fbo, int w, int h, GLenum type) {
        std::vector<T> px(size_t(w) * h * 4);
        vgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        vgl::glReadPixels(0, 0, w, h, GL_RGBA, type, px.data());
        vgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
};
using gl_reproject = GlReprojectTest;

TEST_F(gl_reproject, the_depth_pass_keeps_the_nearest_warpable_surface_and_stamps_flat_ones_in_order) {
    struct Quad {
        float x0, y0, x1, y1, iz, cls;
    };
    const Quad quads[] = {
        {0, 0, 8, 8, 0.01f, 1},     // far
        {4, 0, 12, 8, 0.02f, 4},    // nearer, over the far one's right half
        {10, 4, 16, 8, 0, 0},       // flat, over whatever is there
        {0, 0, 16, 8, 0.005f, 1},   // farthest, drawn last: only where nothing warpable is nearer
    };
    uint32_t n = 0;
    for (const Quad& q : quads) {
        const uint32_t first = n;
        ASSERT_EQ(glr::rp_push_quad(&n, q.x0, q.y0, q.x1, q.y1), 1);
        for (uint32_t i = first; i < n; i++) glr::s_rp.v[i * 5 + 2] = q.iz, glr::s_rp.v[i * 5 + 3] = q.cls;
    }
    const GLuint fbo = target(texture(GL_RGBA32F, 16, 8, GL_FLOAT, nullptr), 16, 8);
    glr::rp_draw_depth(fbo, 16, 8, n);
    EXPECT_EQ(glr::s_rp.zn, n);
    const std::vector<float> z = read<float>(fbo, 16, 8, GL_FLOAT);
    const struct {
        int x, y;
        float iz, cls;
    } texels[] = {{2, 2, 0.01f, 1}, {6, 2, 0.02f, 4}, {11, 6, 0, 0}, {11, 2, 0.02f, 4}, {14, 2, 0.005f, 1},
                  {14, 6, 0.005f, 1}};  // a flat stamp keeps no depth: a later warpable surface covers it
    for (const auto& t : texels) {
        const float* p = &z[size_t(t.y * 16 + t.x) * 4];
        EXPECT_NEAR(p[0], t.iz, 1e-6) << t.x << "," << t.y;
        EXPECT_EQ(p[1], t.cls) << t.x << "," << t.y;
        EXPECT_EQ(p[3], 1.0f);
    }
}

TEST_F(gl_reproject, the_warp_moves_warpable_cells_and_the_resolve_fills_the_rest) {
    // An 8 x 4 picture at scale 1; its depth-and-class buffer has twice the resolution.
    constexpr int W = 8, H = 4;
    std::vector<uint8_t> src(W * H * 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t* p = &src[size_t(y * W + x) * 4];
            p[0] = uint8_t(10 + 20 * x), p[1] = uint8_t(10 + 40 * y), p[2] = 77, p[3] = 255;
        }
    const GLuint src_tex = texture(GL_RGBA8, W, H, GL_UNSIGNED_BYTE, src.data());
    const uint8_t prev_px[4] = {1, 2, 3, 255};
    std::vector<uint8_t> prev(W * H * 4);
    for (size_t i = 0; i < prev.size(); i++) prev[i] = prev_px[i % 4];
    const GLuint prev_tex = texture(GL_RGBA8, W, H, GL_UNSIGNED_BYTE, prev.data());
    const GLuint out_tex = texture(GL_RGBA8, W, H, GL_UNSIGNED_BYTE, nullptr);
    const GLuint out = target(out_tex, W, H);
    const uint8_t bg[3] = {255, 0, 255};
    const auto s = [&](int x, int y) { return std::vector<int>{src[size_t(y * W + x) * 4], src[size_t(y * W + x) * 4 + 1]}; };
    const std::vector<int> none = {bg[0], bg[1]}, previous = {prev_px[0], prev_px[1]};

    const struct {
        const char* what;
        float iz;
        int first_flat_texel;  // depth texels from this column on are of class flat_class, the others of class 1
        float flat_class;
        float view[4], t[3];
        GLuint prev;
        int row;
        std::vector<std::vector<int>> pixels;  // red, green of the row's 8 pixels
    } cases[] = {
        {"one pixel to the right; cells touching flat texels are dropped and resolved from the source", 0.01f, 12,
         0, {4, 2, 4, 1}, {25, 0, 0}, 0, 1,
         {none, s(0, 1), s(1, 1), s(2, 1), s(3, 1), s(4, 1), s(6, 1), s(7, 1)}},
        {"a camera moved behind the surface is clamped to depth 16, not mirrored", 0.125f, 16, 1,
         {4.25f, 2.25f, 4, 1}, {0, 0, -20}, 0, 2,
         {none, none, s(0, 2), s(2, 2), s(4, 2), s(6, 2), none, none}},
        {"moving objects are neither warped nor resolved: the replay draws them", 0.01f, 12, 2, {4, 2, 4, 1},
         {25, 0, 0}, 0, 1, {none, s(0, 1), s(1, 1), s(2, 1), s(3, 1), s(4, 1), none, none}},
        {"cells stretched beyond 1.5 pixels are dropped", 0.01f, 16, 1, {4, 2, 4, 1}, {0, 0, -50}, 0, 1,
         std::vector<std::vector<int>>(8, none)},
        {"heads-up display from the previous picture", 0.01f, 0, 3, {4, 2, 4, 1}, {0, 0, 0}, prev_tex, 0,
         std::vector<std::vector<int>>(8, previous)},
        {"heads-up display without a previous picture", 0.01f, 0, 3, {4, 2, 4, 1}, {0, 0, 0}, 0, 0,
         {s(0, 0), s(1, 0), s(2, 0), s(3, 0), s(4, 0), s(5, 0), s(6, 0), s(7, 0)}},
    };
    for (const auto& c : cases) {
        std::vector<float> z(size_t(2 * W) * 2 * H * 4);
        for (int y = 0; y < 2 * H; y++)
            for (int x = 0; x < 2 * W; x++) {
                float* p = &z[size_t(y * 2 * W + x) * 4];
                const bool flat = x >= c.first_flat_texel;
                // Flat texels keep a depth: their class alone keeps the warp off them.
                p[0] = c.iz, p[1] = flat ? c.flat_class : 1.0f, p[2] = 0, p[3] = 1;
            }
        const GLuint z_tex = texture(GL_RGBA32F, 2 * W, 2 * H, GL_FLOAT, z.data());
        vgl::glBindFramebuffer(GL_FRAMEBUFFER, out);
        vgl::glDisable(GL_SCISSOR_TEST);
        vgl::glClearColor(bg[0] / 255.0f, bg[1] / 255.0f, bg[2] / 255.0f, 1);
        vgl::glClear(GL_COLOR_BUFFER_BIT);
        glr::RpWarpArgs a{};
        a.target = out, a.w = W, a.h = H, a.S = 1, a.z_tex = z_tex, a.src_tex = src_tex;
        for (int i = 0; i < 4; i++) a.views[0][i] = c.view[i];
        for (int r = 0; r < 3; r++) a.rows[r][r] = 1, a.rows[r][3] = c.t[r];
        glr::rp_warp(a);
        glr::rp_resolve(a, c.prev);
        const std::vector<uint8_t> px = read<uint8_t>(out, W, H, GL_UNSIGNED_BYTE);
        for (int x = 0; x < W; x++) {
            const uint8_t* p = &px[size_t(c.row * W + x) * 4];
            EXPECT_EQ((std::vector<int>{p[0], p[1]}), c.pixels[size_t(x)]) << c.what << ": pixel " << x;
        }
    }
}

}  // namespace
