// The OpenGL side of a VR session, drawn headless on an EGL pbuffer (Mesa's llvmpipe here): the colour conversion
// into a runtime image against a CPU reference, the eye and window copies, the UI panels' corners and drawing, the
// desktop mirror's choice and its one-eye layout. No OpenXR runtime exists here: the copies are called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_headless.h"
#include "render/gl_internal.h"
#include "render/gl_pass.h"
#include "render/gpu_gl_renderer.h"

// The OpenXR session layer as a running session answers it, when a test switches it on; off, it answers as this
// build's layer does (no session, nothing begins). It stands for the whole test program: the fakes of the test
// support library are weak.
struct ScriptedLayer {
    bool on;
    PsxOpenXrStats stats;
    int begins, quads, ends, eyes = 1;
    double quad[3];
    uint64_t native_frame, pair_id;
    GLuint image;  // the runtime's image the copies fill, image_w x image_h
    int image_w, image_h, copied[2];
};
ScriptedLayer g_layer;

extern "C" {
void psx_openxr_stats(PsxOpenXrStats* out) {
    if (!out) return;
    if (g_layer.on) *out = g_layer.stats;
    else std::memset(out, 0, sizeof *out);
}
int psx_openxr_session_active(void) { return g_layer.on ? 1 : 0; }
int psx_openxr_begin(uint32_t, uint32_t, double) {
    if (!g_layer.on) return 0;
    g_layer.begins++;
    return 1;
}
int psx_openxr_quad(double distance, double width, double height) {
    if (!g_layer.on) return 0;
    g_layer.quads++;
    g_layer.quad[0] = distance, g_layer.quad[1] = width, g_layer.quad[2] = height;
    return 1;
}
int psx_openxr_end(int submit, PsxOpenXrCopy copy, void* context) {
    if (!g_layer.on) return 0;
    g_layer.ends++;
    if (submit && copy)
        for (int eye = 0; eye < g_layer.eyes; eye++)
            g_layer.copied[eye] = copy(context, eye, g_layer.image, uint32_t(g_layer.image_w), uint32_t(g_layer.image_h));
    return 1;
}
void psx_openxr_native_metadata(uint64_t frame) { g_layer.native_frame = frame; }
int psx_openxr_surface_get(uint32_t, PsxOpenXrSurface*) { return 0; }  // no panels placed
void psx_openxr_pair_metadata(const void* pair, uint64_t) {
    if (pair) std::memcpy(&g_layer.pair_id, pair, sizeof g_layer.pair_id);
}
}
// The rest of the layer (input, hands, ...) stays the support library's fake: this reference brings it in.
[[maybe_unused]] int (*const g_layer_fake_input)(PsxOpenXrInput*) = psx_openxr_input;

namespace {

constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F, kGreen = 0x03E0;
constexpr float kPi = 3.14159265358979f;

// What the colour conversion makes of one 8-bit channel.
int reference(int c8, bool linear, float gamma) {
    double c = c8 / 255.0;
    if (gamma != 1.0f) c = std::pow(c, 1.0 / gamma);
    if (linear) c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return int(std::lround(c * 255.0));
}

PsxOpenXrStats eyes_ahead(float left, float right, float up, float down) {
    PsxOpenXrStats st;
    std::memset(&st, 0, sizeof st);
    for (int e = 0; e < 2; ++e) {
        st.eye_orientation[e][3] = 1;
        const float fov[4] = {left, right, up, down};
        std::memcpy(st.eye_fov[e], fov, sizeof fov);
    }
    return st;
}

PsxOpenXrSurface panel_at(float x, float y, float z, float w_m, float h_m, uint32_t follow) {
    PsxOpenXrSurface p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.position[0] = x, p.position[1] = y, p.position[2] = z;
    p.orientation[3] = 1;
    p.width_m = w_m, p.height_m = h_m;
    p.kind = follow;
    return p;
}

TEST(gl_openxr_choices, the_desktop_mirror_setting_picks_an_eye_both_or_none) {
    const struct {
        const char* value;
        int mode;
    } cases[] = {{nullptr, 1}, {"", 1},      {"0", 0}, {"sbs", 2},  {"both", 2}, {"2", 2},
                 {"right", 3}, {"r", 3},     {"3", 3}, {"R", 1},    {"left", 1}, {"00", 1}};
    for (const auto& c : cases) EXPECT_EQ(glr::xr_mirror_mode(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

TEST(gl_openxr_choices, a_panel_is_placed_in_clip_space_or_not_drawn) {
    const float q = kPi / 4;
    const float turn_left[4] = {0, std::sin(q), 0, std::cos(q)};  // 90 degrees about +y
    const struct {
        const char* what;
        PsxOpenXrStats st;
        PsxOpenXrSurface panel;
        bool eye_turned, drawn;
        float c0[4], c4[4];  // clip x, y, z, w of corners (0, 0) and (1, 1)
    } cases[] = {
        {"ahead", eyes_ahead(-q, q, q, -q), panel_at(0, 0, -2, 1, 1, 0), false, true, {-0.5f, -0.5f, 0, 2},
         {0.5f, 0.5f, 0, 2}},
        {"asymmetric field of view", eyes_ahead(-kPi / 6, kPi / 3, q, -q), panel_at(0, 0, -2, 1, 1, 0), false, true,
         {-1.43301f, -0.5f, 0, 2}, {-0.56699f, 0.5f, 0, 2}},
        {"behind the eye", eyes_ahead(-q, q, q, -q), panel_at(0, 0, 2, 1, 1, 0), false, false, {}, {}},
        {"too close", eyes_ahead(-q, q, q, -q), panel_at(0, 0, -0.02f, 1, 1, 0), false, false, {}, {}},
        {"no field of view", eyes_ahead(q, q, q, -q), panel_at(0, 0, -2, 1, 1, 0), false, false, {}, {}},
        {"follow at the eyes", eyes_ahead(-q, q, q, -q), panel_at(0, 0, 0, 1, 1, 1), false, false, {}, {}},
        {"follow, turned to the viewer", eyes_ahead(-q, q, q, -q), panel_at(-2, 0, 0, 1, 1, 1), true, true,
         {-0.5f, -0.5f, 0, 2}, {0.5f, 0.5f, 0, 2}},
        {"fixed, seen from the side", eyes_ahead(-q, q, q, -q), panel_at(-2, 0, 0, 1, 1, 0), true, true,
         {0, -0.5f, 0, 2.5f}, {0, 0.5f, 0, 1.5f}},
    };
    for (auto c : cases) {
        if (c.eye_turned) std::memcpy(c.st.eye_orientation[0], turn_left, sizeof turn_left);
        float v[36];
        ASSERT_EQ(glr::xr_panel_vertices(c.panel, c.st, 0, v), c.drawn) << c.what;
        if (!c.drawn) continue;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(v[i], c.c0[i], 1e-4) << c.what << " corner (0, 0) value " << i;
            EXPECT_NEAR(v[24 + i], c.c4[i], 1e-4) << c.what << " corner (1, 1) value " << i;
        }
        EXPECT_EQ(v[24 + 4], 1.0f) << c.what << ": corner 4 is (u, v) = (1, 1)";
        EXPECT_EQ(v[24 + 5], 1.0f);
    }
}

class GlXrTest : public vexlan_test::GlHeadlessTest {
protected:
    GLuint tex = 0, fbo = 0;
    void SetUp() override {
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(2);
        GL_BACKEND.fill_rect(0, 0, 1024, 512, kBlue);
    }
    void TearDown() override {
        if (fbo) vgl::glDeleteFramebuffers(1, &fbo);
        if (tex) vgl::glDeleteTextures(1, &tex);
        GlHeadlessTest::TearDown();
    }
    // An RGBA8 image standing in for the runtime's, w x h, with optional content (bottom row first).
    void image(int w, int h, const uint8_t* rgba = nullptr) {
        tex = glr::make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (rgba) {
            vgl::glBindTexture(GL_TEXTURE_2D, tex);
            vgl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            vgl::glBindTexture(GL_TEXTURE_2D, 0);
        }
        ASSERT_EQ(glr::make_fbo(&fbo, tex, 0), 1);
    }
    std::vector<uint8_t> read(GLuint from, int w, int h) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        vgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        vgl::glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        vgl::glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    // Publishes a 32 x 16 pair: eye 0 red over green, eye 1 green over blue (top half first).
    void publish_pair() {
        const uint16_t top[2] = {kRed, kGreen}, bottom[2] = {kGreen, kBlue};
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 1);
            GL_BACKEND.fill_rect(0, 0, 32, 8, top[e]);
            GL_BACKEND.fill_rect(0, 8, 32, 8, bottom[e]);
            ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
        }
        ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
    }
};
using gl_openxr = GlXrTest;

TEST_F(gl_openxr, the_colour_draw_matches_its_cpu_reference) {
    // A 4 x 2 source whose rows differ; drawn at its own size every fragment lands on one texel.
    std::vector<uint8_t> src(4 * 2 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(7 + i * 31);
    const GLuint src_tex = glr::make_texture(GL_RGBA8, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    vgl::glBindTexture(GL_TEXTURE_2D, src_tex);
    vgl::glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, src.data());
    image(4, 2);
    const struct {
        int flip, linear;
        float gamma;
    } cases[] = {{0, 0, 1.0f}, {1, 0, 1.0f}, {0, 1, 1.0f}, {0, 0, 2.2f}, {1, 1, 1.2f}};
    vgl::glDisable(GL_SCISSOR_TEST);
    for (const auto& c : cases) {
        vgl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        vgl::glViewport(1, 2, 3, 4);
        ASSERT_EQ(glr::openxr_color_draw(src_tex, 4, 2, c.flip, c.linear, c.gamma), 1);
        GLint vp[4];
        vgl::glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(vp[2], 3) << "the viewport is put back";
        const std::vector<uint8_t> out = read(fbo, 4, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int sy = c.flip ? 1 - y : y;  // flipped: source row 0 at the top
                    const int want = reference(src[size_t(sy * 4 + x) * 4 + size_t(ch)], c.linear, c.gamma);
                    EXPECT_NEAR(out[size_t(y * 4 + x) * 4 + size_t(ch)], want, 1)
                        << "flip " << c.flip << " linear " << c.linear << " gamma " << c.gamma << " at " << x
                        << "," << y << " channel " << ch;
                }
    }
    vgl::glDeleteTextures(1, &src_tex);
}

TEST_F(gl_openxr, an_eye_is_copied_upright_in_the_swapchain_colours) {
    image(64, 32);
    EXPECT_EQ(glr::xr_copy_eye_to(true, 1.0f, 0, tex, 64, 32), 0) << "no pair is published";
    publish_pair();
    const struct {
        bool srgb;
        float gamma;
        int eye;
        int top_rgb[3], bottom_rgb[3];  // picture colours as 8-bit values
    } cases[] = {
        {true, 1.0f, 0, {248, 0, 0}, {0, 248, 0}},   // a flipped blit
        {false, 1.0f, 0, {248, 0, 0}, {0, 248, 0}},  // made linear
        {true, 1.2f, 1, {0, 248, 0}, {0, 0, 248}},   // the present gamma, no linearisation
        {false, 1.2f, 1, {0, 248, 0}, {0, 0, 248}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(glr::xr_copy_eye_to(c.srgb, c.gamma, c.eye, tex, 64, 32), 1);
        const std::vector<uint8_t> out = read(fbo, 64, 32);
        for (int ch = 0; ch < 3; ++ch) {
            const bool linear = !c.srgb, plain = c.srgb && c.gamma == 1.0f;
            const float gamma = plain ? 1.0f : c.gamma;
            EXPECT_NEAR(out[size_t(31 * 64 + 10) * 4 + size_t(ch)], reference(c.top_rgb[ch], linear, gamma), 1)
                << "the picture's top is the image's top row; srgb " << c.srgb << " gamma " << c.gamma;
            EXPECT_NEAR(out[size_t(0 * 64 + 10) * 4 + size_t(ch)], reference(c.bottom_rgb[ch], linear, gamma), 1)
                << "srgb " << c.srgb << " gamma " << c.gamma;
        }
    }
}

TEST_F(gl_openxr, ui_panels_are_blended_into_the_eye_where_they_are_placed) {
    publish_pair();
    GLuint eye_fbo, eye_tex;
    int ew, eh;
    ASSERT_TRUE(glr::pass_published_eye(0, &eye_fbo, &eye_tex, &ew, &eh));
    ASSERT_EQ(ew, 64);
    const PsxOpenXrStats st = eyes_ahead(-kPi / 4, kPi / 4, kPi / 4, -kPi / 4);
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint32_t clear[4] = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
    const auto at = [&](int x, int y) {
        const std::vector<uint8_t> px = read(eye_fbo, 64, 32);
        const uint8_t* p = &px[size_t(y * 64 + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    const uint32_t before_centre = at(32, 16), before_edge = at(2, 16);
    // A 1 m x 0.5 m panel 1 m ahead covers the middle half of the eye's width and quarter of its height.
    PsxOpenXrSurface panels[2] = {panel_at(0, 0, -1, 1, 0.5f, 0), panel_at(0, 0, 3, 1, 1, 0)};
    panels[1].pixels = white;  // behind the eye: not drawn
    panels[1].width = panels[1].height = 2;
    panels[0].width = panels[0].height = 2;
    panels[0].pixels = clear;
    ASSERT_EQ(glr::xr_draw_panels(0, st, panels, 2), 1);
    EXPECT_EQ(at(32, 16), before_centre) << "a transparent panel leaves the eye as it was";
    panels[0].pixels = white;
    ASSERT_EQ(glr::xr_draw_panels(0, st, panels, 2), 1);
    EXPECT_EQ(at(32, 16), 0xFFFFFFu);
    EXPECT_EQ(at(20, 14), 0xFFFFFFu);
    EXPECT_EQ(at(2, 16), before_edge) << "outside the panel";
    EXPECT_EQ(at(32, 2), at(40, 2)) << "above the panel the eye's top half is unchanged";
    EXPECT_NE(at(32, 2), 0xFFFFFFu);
}

TEST_F(gl_openxr, the_window_picture_is_copied_from_its_rectangle) {
    // The window: one colour, and a different 40 x 30 picture at (100, 50) whose lower half is another.
    vgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    vgl::glClearColor(0.2f, 0.4f, 0.6f, 1);
    vgl::glClear(GL_COLOR_BUFFER_BIT);
    vgl::glEnable(GL_SCISSOR_TEST);
    vgl::glScissor(100, 50, 40, 30);
    vgl::glClearColor(1, 0.5f, 0, 1);
    vgl::glClear(GL_COLOR_BUFFER_BIT);
    vgl::glScissor(100, 50, 40, 15);
    vgl::glClearColor(0, 0, 1, 1);
    vgl::glClear(GL_COLOR_BUFFER_BIT);
    image(40, 30);
    const int rect[4] = {100, 50, 40, 30};
    for (const bool srgb : {true, false}) {
        ASSERT_EQ(glr::xr_copy_native_to(srgb, rect, tex, 40, 30), 1);
        EXPECT_TRUE(vgl::glIsEnabled(GL_SCISSOR_TEST)) << "the scissor test is put back";
        const std::vector<uint8_t> out = read(fbo, 40, 30);
        const uint8_t* bottom = &out[size_t(2 * 40 + 20) * 4];
        const uint8_t* top = &out[size_t(27 * 40 + 20) * 4];
        const int orange[3] = {255, 128, 0};
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(top[ch], reference(orange[ch], !srgb, 1.0f), 1) << "srgb " << srgb << " channel " << ch;
            EXPECT_NEAR(bottom[ch], reference(ch == 2 ? 255 : 0, !srgb, 1.0f), 1) << "srgb " << srgb;
        }
    }
    vgl::glDisable(GL_SCISSOR_TEST);
}

TEST_F(gl_openxr, the_desktop_mirror_shows_one_eye_fitted_to_the_window) {
    publish_pair();
    GLuint fbos[2], texs[2];
    int ew, eh;
    for (int e = 0; e < 2; ++e) ASSERT_TRUE(glr::pass_published_eye(e, &fbos[e], &texs[e], &ew, &eh));
    const int src[4] = {0, 0, 32, 16};
    const auto window_at = [&](int x, int y) {
        const std::vector<uint8_t> px = read(0, 640, 480);
        const uint8_t* p = &px[size_t(y * 640 + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // The eye is 2:1: 640 x 320 in the 640 x 480 window, rows 80 to 399 counted from the bottom.
    const struct {
        int only_eye;
        uint32_t upper_middle, lower_left;
    } cases[] = {{1, 0x00F800, 0x0000F8}, {0, 0xF80000, 0x00F800}};
    for (const auto& c : cases) {
        glr::present_pair(texs[0], texs[1], ew, eh, 0, src, c.only_eye);
        EXPECT_EQ(window_at(320, 300), c.upper_middle) << "eye " << c.only_eye;
        EXPECT_EQ(window_at(20, 100), c.lower_left) << "eye " << c.only_eye << " fills the width";
        EXPECT_EQ(window_at(320, 40), 0u) << "outside the eye's rectangle";
    }
}

class GlXrSessionTest : public GlXrTest {
protected:
    void SetUp() override {
        GlXrTest::SetUp();
        if (IsSkipped()) return;
        g_layer = ScriptedLayer{};
        g_layer.on = true;
        g_layer.stats.compiled = 1;
        g_layer.stats.swapchain_format = 0x8C43;  // GL_SRGB8_ALPHA8
        image(64, 48);
        g_layer.image = tex, g_layer.image_w = 64, g_layer.image_h = 48;
    }
    void TearDown() override {
        if (!IsSkipped()) psx_mod_openxr_native_surface(0, 0, 0);
        g_layer = ScriptedLayer{};
        unsetenv("PSX_VR_DESKTOP_MIRROR");
        GlXrTest::TearDown();
    }
    std::vector<int> image_at(int x, int y) {
        const std::vector<uint8_t> px = read(fbo, 64, 48);
        const uint8_t* p = &px[size_t(y * 64 + x) * 4];
        return {p[0], p[1], p[2]};
    }
};
using gl_openxr_session = GlXrSessionTest;

TEST_F(gl_openxr_session, each_ordinary_present_is_offered_as_a_quad_of_the_pictures_aspect) {
    ASSERT_EQ(psx_mod_openxr_native_surface(2.0, 1.6, 100), 1);
    GL_BACKEND.fill_rect(0, 0, 320, 240, kRed);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(g_layer.begins, 1);
    EXPECT_EQ(g_layer.quads, 1);
    EXPECT_EQ(g_layer.quad[0], 2.0);
    EXPECT_EQ(g_layer.quad[1], 1.6);
    EXPECT_NEAR(g_layer.quad[2], 1.2, 1e-9) << "a 4:3 picture";
    EXPECT_EQ(g_layer.ends, 1);
    EXPECT_EQ(g_layer.copied[0], 1);
    EXPECT_EQ(image_at(32, 24), (std::vector<int>{248, 0, 0})) << "the runtime's image holds the picture";

    const struct {
        const char* what;
        int kind, rect[4];
        bool pass_open, offered;
    } cases[] = {
        {"a picture inside the window", 0, {10, 10, 200, 150}, false, true},
        {"a picture reaching beyond the window", 0, {600, 0, 100, 100}, false, false},
        {"a picture left of the window", 0, {-1, 0, 100, 100}, false, false},
        {"a stereo pair's present", 5, {0, 0, 640, 480}, false, false},
        {"while a render pass is open", 0, {10, 10, 200, 150}, true, false},
    };
    for (const auto& c : cases) {
        const int before = g_layer.begins;
        if (c.pass_open) { ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1); }
        glr::xr_native_note(c.kind, c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
        glr::xr_native_submit();
        if (c.pass_open) { ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1); }
        EXPECT_EQ(g_layer.begins, before + (c.offered ? 1 : 0)) << c.what;
        glr::xr_native_submit();
        EXPECT_EQ(g_layer.begins, before + (c.offered ? 1 : 0)) << c.what << ": the pending mark was cleared";
    }
}

TEST_F(gl_openxr_session, a_frame_ending_after_a_new_pair_fills_both_eye_images) {
    g_layer.eyes = 2;
    ASSERT_EQ(psx_mod_openxr_begin(320, 240, 1.0), 1);
    publish_pair();
    ASSERT_EQ(psx_mod_openxr_end(1), 1);
    EXPECT_EQ(g_layer.pair_id, 1u);
    EXPECT_EQ(g_layer.copied[0], 1);
    EXPECT_EQ(g_layer.copied[1], 1);
    EXPECT_EQ(image_at(32, 46), (std::vector<int>{0, 248, 0})) << "eye 1 last, its top row at the top";
    EXPECT_EQ(image_at(32, 1), (std::vector<int>{0, 0, 248}));

    g_layer.copied[0] = g_layer.copied[1] = 0;
    ASSERT_EQ(psx_mod_openxr_begin(320, 240, 1.0), 1);
    ASSERT_EQ(psx_mod_openxr_end(1), 1);
    EXPECT_EQ(g_layer.copied[0], 0) << "no new pair since the frame began: nothing is submitted";
}

TEST_F(gl_openxr_session, the_desktop_mirror_shows_the_chosen_eye_of_a_visible_session) {
    const struct {
        const char* setting;
        uint32_t left, right;  // window pixels in the left and right halves
    } cases[] = {{"3", 0x00F800, 0x00F800}, {"", 0xF80000, 0xF80000}, {"both", 0xF80000, 0x00F800}};
    for (const auto& c : cases) {
        gl_renderer_shutdown();
        setenv("PSX_VR_DESKTOP_MIRROR", c.setting, 1);
        init_at(2);
        for (int eye = 0; eye < 2; ++eye) {
            ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
            GL_BACKEND.fill_rect(0, 0, 320, 240, eye ? kGreen : kRed);
            ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
        }
        ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
        ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const std::vector<uint8_t> px = read(0, 640, 480);
        const auto at = [&](int x) {
            const uint8_t* p = &px[size_t(240 * 640 + x) * 4];
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        };
        EXPECT_EQ(at(160), c.left) << "PSX_VR_DESKTOP_MIRROR=" << c.setting;
        EXPECT_EQ(at(480), c.right) << "PSX_VR_DESKTOP_MIRROR=" << c.setting;
    }
}

}  // namespace
