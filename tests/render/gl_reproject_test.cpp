// Reprojection's pieces: the depth ratio and the depth pass's vertex list, and, drawn headless on an EGL pbuffer
// (Mesa's llvmpipe here), the depth-and-class pass, the warp of the real picture by a view's camera motion and the
// resolve that fills what the warp leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_headless.h"
#include "render/frame_gen.h"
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

// One view whose camera moved by (tx, 0, 0) between the frames, over a 16 x 8 display.
FgFit moved_fit(double tx) {
    FgFit fit{};
    fit.ok = 1;
    fit.view_count = 1;
    fit.views[0].ok = 1;
    fit.views[0].rotation[0] = 1;
    fit.views[0].translation[0] = tx;
    fit.views[0].rect[2] = 16, fit.views[0].rect[3] = 8;
    return fit;
}

TEST(reproj_math, a_triangle_moves_of_its_own_when_the_camera_motion_does_not_explain_it) {
    const FgFit fit = moved_fit(10);
    FgPrim p{};
    for (int k = 0; k < 3; k++) p.cam[k][0] = float(10 * k), p.cam[k][1] = 5, p.cam[k][2] = 100;
    FgPrimList list{};
    ASSERT_EQ(fg_prims_add(&list, &p), 1);
    const auto vertex = [&](int k, uint8_t state, uint8_t view, float dx) {
        // The older position: where the camera motion puts this frame's position back (dx 0), moved by dx.
        return FgVertex{state, view, 1, p.cam[k][0] - 10 + dx, p.cam[k][1], p.cam[k][2]};
    };
    const struct {
        const char* what;
        uint8_t state, view;
        float dx;
        int car;
    } cases[] = {
        {"still in the world", FG_VERTEX_LOCKED, 0, 0, 0},
        {"within (1 + z) x 0.04 of it", FG_VERTEX_LOCKED, 0, 4.0f, 0},
        {"kept in front of the moving camera", FG_VERTEX_LOCKED, 0, 10, 1},
        {"a vertex placed by the camera is not an object's", FG_VERTEX_STATIC, 0, 10, 0},
        {"no view", FG_VERTEX_LOCKED, 255, 10, 0},
        {"a view the fit does not have", FG_VERTEX_LOCKED, 1, 10, 0},
    };
    for (const auto& c : cases) {
        std::vector<FgVertex> v = {vertex(0, FG_VERTEX_LOCKED, 0, 0), vertex(1, FG_VERTEX_LOCKED, 0, 0),
                                   vertex(2, c.state, c.view, c.dx)};
        EXPECT_EQ(glr::rp_is_car(&list, 0, v.data(), &fit), c.car) << c.what;
    }
    std::vector<FgVertex> v(3, vertex(0, FG_VERTEX_LOCKED, 0, 10));
    EXPECT_EQ(glr::rp_is_car(&list, 1, v.data(), &fit), 0) << "no such triangle";
    fg_prims_free(&list);
}

// An RGBA picture whose red grows along x and green along y, so that each pixel tells where it came from.
std::vector<uint8_t> ramp(int w, int h, int r0, int dr, int g0, int dg) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &px[size_t(y * w + x) * 4];
            p[0] = uint8_t(r0 + dr * x), p[1] = uint8_t(g0 + dg * y), p[2] = 77, p[3] = 255;
        }
    return px;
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
    const std::vector<uint8_t> src = ramp(W, H, 10, 20, 10, 40);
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

// A whole in-between background: a 16 x 8 picture whose plane of world geometry (two triangles at depth 100, seen
// with focal length 16 about the centre) is warped by the camera motion at the phase, with a small flat rectangle
// stamped over it that stays where it was.
TEST_F(gl_reproject, the_background_is_the_captured_picture_warped_by_the_camera_at_the_phase) {
    constexpr int W = 16, H = 8;
    const std::vector<uint8_t> src = ramp(W, H, 8, 15, 20, 25);
    const GLuint real = target(texture(GL_RGBA8, W, H, GL_UNSIGNED_BYTE, src.data()), W, H);
    const GLuint out = target(texture(GL_RGBA8, W, H, GL_UNSIGNED_BYTE, nullptr), W, H);
    // The plane: screen corners and their camera-space positions (x = (sx - 8) x 100 / 16).
    const float corners[2][3][2] = {{{0, 0}, {W, 0}, {0, H}}, {{W, 0}, {W, H}, {0, H}}};
    FgPrimList prims{};
    for (const auto& tri : corners) {
        FgPrim p{};
        for (int k = 0; k < 3; k++) {
            p.sx[k] = tri[k][0], p.sy[k] = tri[k][1];
            p.cam[k][0] = (tri[k][0] - 8) * 100 / 16, p.cam[k][1] = (tri[k][1] - 4) * 100 / 16;
            p.cam[k][2] = 100, p.h[k] = 16, p.source[k] = 1 + uint32_t(k);
        }
        ASSERT_EQ(fg_prims_add(&prims, &p), 1);
    }
    const glr::RpShape shapes[3] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {-1, 12, 2, 2, 2}};
    const auto sp = [&](int x, int y) { return std::vector<int>{src[size_t(y * W + x) * 4], src[size_t(y * W + x) * 4 + 1]}; };
    const struct {
        const char* what;
        uint8_t view;   // the plane vertices' view
        int views;      // the fit's views: a second one of 2 x 2 pixels (under 15 % of the first)
        double tx;      // camera motion between the frames (the plane moves 0.16 x (1 - phase) x tx left)
        double phase;
        int shift;      // pixels the plane moves right
    } cases[] = {
        {"halfway: half the motion back", 0, 1, -12.5, 0.5, 1},
        {"a quarter of the way: three quarters back", 0, 1, -25.0 / 3, 0.25, 1},
        {"the other way", 0, 1, 12.5, 0.5, -1},
        {"a view under 15 % of the largest is never warped", 1, 2, -12.5, 0.5, 0},
    };
    uint64_t flips = 0;
    for (const auto& c : cases) {
        FgFit fit = moved_fit(c.tx);
        fit.view_count = uint32_t(c.views);
        fit.views[1] = fit.views[0];  // the same camera motion
        fit.views[1].rect[2] = 2, fit.views[1].rect[3] = 2;
        std::vector<FgVertex> v(6, FgVertex{FG_VERTEX_STATIC, c.view, 1, 0, 0, 0});
        glr::rp_capture_scene(real, 2, 0, 0, W, H, 1);
        const glr::RpFrame newer{&prims, shapes, 3, 2, 0, 1, v.data()}, none{};
        const uint64_t done = glr::s_rp.frames;
        ASSERT_EQ(glr::fg_reproject(newer, none, &fit, ++flips, out, 0, 0, W, c.phase, 0, H, 1), 1) << c.what;
        EXPECT_EQ(glr::s_rp.frames, done + 1);
        const std::vector<uint8_t> px = read<uint8_t>(out, W, H, GL_UNSIGNED_BYTE);
        const auto at = [&](int x, int y) { return std::vector<int>{px[size_t(y * W + x) * 4], px[size_t(y * W + x) * 4 + 1]}; };
        for (int x = 3; x < 10; x++) EXPECT_EQ(at(x, 6), sp(x - c.shift, 6)) << c.what << ": pixel " << x << ",6";
        EXPECT_EQ(at(12, 2), sp(12, 2)) << c.what << ": the flat rectangle stays";
        EXPECT_EQ(at(13, 3), sp(13, 3)) << c.what << ": the flat rectangle stays";
    }
    // Nothing captured for the list, or an empty rectangle: no background. Only the first is a fallback.
    const FgFit fit = moved_fit(25);
    std::vector<FgVertex> v(6, FgVertex{FG_VERTEX_STATIC, 0, 1, 0, 0, 0});
    const glr::RpFrame other{&prims, shapes, 3, 3, 0, 1, v.data()}, none{};
    const uint64_t fallbacks = glr::s_rp.fallbacks;
    EXPECT_EQ(glr::fg_reproject(other, none, &fit, ++flips, out, 0, 0, W, 0.5, 0, H, 1), 0);
    EXPECT_EQ(glr::s_rp.fallbacks, fallbacks + 1);
    EXPECT_EQ(glr::fg_reproject(other, none, &fit, ++flips, out, 0, 0, 0, 0.5, 0, H, 1), 0);
    EXPECT_EQ(glr::s_rp.fallbacks, fallbacks + 1);
    fg_prims_free(&prims);
}

// What a frame keeps of each triangle for the fit and the reprojection: the precise screen position and depth of
// the records before it, and the geometry engine's source when its vertices lie within 1.5 pixels of the triangle's.
TEST_F(gl_reproject, a_frame_keeps_each_triangles_precise_position_depth_and_source) {
    const auto record = [](uint16_t kind, std::vector<int32_t> words) {
        glr::fg_record(kind, uint32_t(words.size() * 4), words.data());
    };
    const auto f2i = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, 4);
        return i;
    };
    const auto present = [](int y) {
        const int32_t args[6] = {0, y, 320, 240, 0, 0};
        glr::fg_present(31, args, false);
    };
    gl_renderer_set_frame_generation(1);
    present(0), present(256);  // both display buffers known
    const auto source = [](int32_t dx) {
        std::vector<int32_t> w = {11, 12, 13, 10 + dx, 20, 30, 20, 20, 40};
        for (int k = 0; k < 9; k++) w.push_back(100 + k);
        for (int k = 0; k < 3; k++) w.push_back(160 + k);
        return w;
    };
    // 1: precise position, depths and a source; 2: nothing pending any more; 3: a source 2 pixels off; 4: a
    // projected triangle at its homogeneous position; 5: one with a vertex behind the eye, left out.
    record(5, {1, 10 * 65536 + 32768, 20 * 65536, 30 * 65536, 20 * 65536, 20 * 65536, 40 * 65536});
    record(39, {1, f2i(5.5f), f2i(6.5f), f2i(7.5f)});
    record(38, source(0));
    record(9, {10, 20, 30, 20, 20, 40, 0x1F});
    record(9, {10, 20, 30, 20, 20, 40, 0x1F});
    record(38, source(2));
    record(9, {10, 20, 30, 20, 20, 40, 0x1F});
    const auto projected = [&](double w0) {
        const double xyw[3][3] = {{50.25 * w0, 60 * w0, w0}, {140, 120, 2}, {120, 160, 2}};
        std::vector<int32_t> words(54);
        for (int k = 0; k < 3; k++) std::memcpy(&words[size_t(16 * k)], xyw[k], sizeof xyw[k]);
        glr::fg_record(28, 216, words.data());
    };
    projected(2);
    projected(0);
    present(0);  // the flip back finishes the frame drawn into the first buffer
    const FgPrimList* prims = glr::fg_newer_prims();
    ASSERT_EQ(prims->count, 4u);
    const FgPrim& a = prims->items[0];
    EXPECT_EQ(a.sx[0], 10.5f);
    EXPECT_EQ(a.sy[2], 40.0f);
    EXPECT_EQ(a.extra[0], 5.5f);
    EXPECT_EQ(a.extra[2], 7.5f);
    EXPECT_EQ(a.source[1], 12u);
    EXPECT_EQ(a.cam[2][2], 108.0f);
    EXPECT_EQ(a.h[1], 161.0f);
    for (uint32_t i = 1; i < 3; i++) {
        const FgPrim& p = prims->items[i];
        EXPECT_EQ(p.sx[0], 10.0f) << i;
        EXPECT_EQ(p.extra[0] + p.extra[1] + p.extra[2], 0.0f) << i;
        EXPECT_EQ(p.source[0] | p.source[1] | p.source[2], 0u) << i;
    }
    EXPECT_EQ(prims->items[3].sx[0], 50.25f);
    EXPECT_EQ(prims->items[3].sy[2], 80.0f);
    gl_renderer_set_frame_generation(0);
}

}  // namespace

