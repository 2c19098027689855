// Hi-res window tiles of the OpenGL renderer, drawn headless on an EGL surfaceless context (Mesa's llvmpipe here):
// where the tiles go as displays are asked for, and that a scene drawn in hi-res window mode shows the picture the
// full-VRAM surface shows at the same scale while its VRAM words stay those of a 1x renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "render/gl_internal.h"

namespace {

using vexlan_test::GlHeadlessTest;

class gl_hiw : public GlHeadlessTest {
protected:
    void TearDown() override {
        GlHeadlessTest::TearDown();
        unsetenv("PSX_GL_HIRES_WINDOW");
        unsetenv("PSX_GL_VRAM_BUDGET_MB");
        gl_renderer_set_display_aspect(4, 3);
    }
    // A renderer started afresh at the scale, window mode on ("1") or off, showing the display's tile (64, 0) 320x240.
    void start_windowed(int scale, const char* window) {
        setenv("PSX_GL_HIRES_WINDOW", window, 1);
        std::fill(vram.begin(), vram.end(), 0);
        ::testing::internal::CaptureStdout();
        init_at(scale);
        ::testing::internal::GetCapturedStdout();
        gl_renderer_present_vram(64, 0, 320, 240, 0, 0);
    }
    static std::vector<std::pair<int, int>> tiles() {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < glr::s_hiw_n; i++) out.push_back({glr::s_hiw_t[i].x0, glr::s_hiw_t[i].x1});
        return out;
    }
};

size_t count_of(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// Tiles are aligned to 64 columns, merged into one when the budget allows, kept apart when it does not, and refused
// (said once) when four are kept and none can merge.
TEST_F(gl_hiw, tiles_grow_merge_and_refuse_within_the_budget) {
    using Span = std::pair<int, int>;
    struct Case {
        const char* budget_mb;
        const char* window;  // PSX_GL_HIRES_WINDOW: a 2x full surface fits 100 MiB, so window mode is asked for
        std::vector<Span> asks;
        std::vector<Span> tiles;
        int refused;  // asks answered with no tile
    } cases[] = {
        {"100", "1", {{100, 300}, {700, 900}, {200, 250}}, {{64, 960}}, 0},
        {"10", "", {{100, 300}, {700, 900}}, {{64, 320}, {640, 960}}, 0},
        {"10", "", {{100, 300}, {300, 400}}, {{64, 448}}, 0},
        {"5", "", {{0, 64}, {320, 384}, {640, 704}, {960, 1024}, {448, 512}, {500, 510}}, {{0, 64}, {320, 384},
                                                                                   {640, 704}, {960, 1024}}, 2},
    };
    for (const Case& c : cases) {
        setenv("PSX_GL_VRAM_BUDGET_MB", c.budget_mb, 1);  // 10 and 5 MiB are too small for a 2x full surface
        setenv("PSX_GL_HIRES_WINDOW", c.window, 1);
        ::testing::internal::CaptureStdout();
        init_at(2);
        int refused = 0;
        for (const Span& a : c.asks) {
            const glr::HiwTile* t = glr::hiw_ensure(a.first, a.second);
            if (!t) {
                refused++;
                continue;
            }
            EXPECT_LE(t->x0, a.first);
            EXPECT_GE(t->x1, a.second);
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("keeping VRAM at 1x and the displayed area at 2x (high-resolution window)"),
                  std::string::npos)
            << out;
        EXPECT_EQ(tiles(), c.tiles) << c.budget_mb;
        EXPECT_EQ(refused, c.refused) << c.budget_mb;
        EXPECT_EQ(count_of(out, "does not fit beside"), c.refused ? 1u : 0u) << out;
        GlScaleInfo info;
        ASSERT_EQ(gl_renderer_scale_info(&info), 1);
        EXPECT_EQ(info.hires_window, 1);
        EXPECT_EQ(info.output_scale, 2);
        EXPECT_EQ(info.internal_scale, 1);
        EXPECT_EQ(info.windows, int(c.tiles.size()));
        gl_renderer_shutdown();
    }
}

// A scene over a display at (64, 0): fills, flat, shaded and semi-transparent polygons, a textured sprite from an
// uploaded page with mask bits, drawing under mask test, a line, copies from inside and outside the display and an
// upload into it.
void scene() {
    const gpu_backend_ops& b = GL_BACKEND;
    std::vector<uint16_t> page(16 * 16);
    for (size_t i = 0; i < page.size(); i++) page[i] = uint16_t(((i * 37) & 0x7FFF) | (i % 3 == 0 ? 0x8000 : 0));
    b.vram_transfer_in(640, 256, 16, 16, page.data());
    b.fill_rect(64, 0, 320, 240, 0x0C63);
    b.draw_flat_triangle(70, 10, 300, 40, 120, 200, 0x7C00);
    b.draw_gouraud_triangle(150, 20, 0x001F, 370, 120, 0x03E0, 200, 230, 0x7C00);
    b.set_semi_transparency(1, 1);
    b.draw_flat_rect(100, 100, 80, 60, 0x03E0);
    b.set_semi_transparency(0, 0);
    b.set_color_modulation(128, 128, 128, 1);
    b.draw_textured_rect(200, 150, 16, 16, 0, 0, 0, 0, 10 | 1 << 4 | 2 << 7);
    b.set_mask_bits(1, 0);
    b.draw_flat_rect(300, 60, 30, 30, 0x1111);
    b.set_mask_bits(0, 1);
    b.draw_flat_rect(290, 50, 60, 60, 0x2222);
    b.set_mask_bits(0, 0);
    b.draw_line(66, 230, 380, 5, 0x7FFF);
    b.copy_rect(64, 0, 250, 180, 40, 30);
    b.copy_rect(640, 256, 80, 200, 16, 16);
    b.vram_transfer_in(330, 200, 16, 16, page.data());
}

// The same scene at 2x on the full-VRAM surface, in hi-res window mode, and at 1x: the window mode's displayed
// picture is the full surface's, and its VRAM words the 1x renderer's.
TEST_F(gl_hiw, a_windowed_display_shows_the_full_surface_picture_over_1x_vram) {
    struct Run {
        std::vector<uint32_t> picture;
        std::vector<uint16_t> words;
    };
    auto run = [&](int scale, const char* window) {
        start_windowed(scale, window);
        scene();
        Run r;
        r.picture.assign(size_t(320 * scale) * 240 * scale, 0);
        int w = 0, h = 0;
        EXPECT_EQ(gl_renderer_read_display_hires(64, 0, 320, 240, r.picture.data(), r.picture.size(), &w, &h),
                  int(r.picture.size()));
        gl_renderer_sync_cpu();
        r.words = vram;
        GlScaleInfo info;
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.hires_window, *window == '1' ? 1 : 0);
        EXPECT_EQ(info.windows, *window == '1' ? 1 : 0);
        if (*window == '1') {
            EXPECT_EQ(info.window_x0, 64);
            EXPECT_EQ(info.window_vram_w, 320);
            EXPECT_EQ(info.window_w_px, 640);
        }
        gl_renderer_shutdown();
        return r;
    };
    const Run full = run(2, "0"), windowed = run(2, "1"), one = run(1, "0");
    ASSERT_EQ(full.picture.size(), windowed.picture.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < full.picture.size(); i++)
        if (full.picture[i] != windowed.picture[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at x " << first % 640 << " y " << first / 640;
    EXPECT_TRUE(windowed.words == one.words);
    EXPECT_FALSE(full.picture == std::vector<uint32_t>(full.picture.size(), full.picture[0]));
}

// Additive lines among additive triangles, all in one batch: runs of lines, a lone line, a point, x- and y-major in
// both directions. In window mode the 1x surface draws the kept end points as GL lines in place of their quads (a
// quad drawn as well would add the colour twice), and its VRAM words are those of a 1x renderer.
TEST_F(gl_hiw, window_mode_lines_keep_the_1x_words) {
    struct Line {
        int x0, y0, x1, y1;
        bool triangle_before;
    } lines[] = {
        {70, 20, 300, 60, true},  {300, 61, 71, 21, false}, {90, 150, 340, 150, false}, {80, 200, 80, 200, true},
        {200, 230, 180, 30, true}, {250, 10, 262, 220, false},
    };
    auto run = [&](int scale, const char* window) {
        start_windowed(scale, window);
        const gpu_backend_ops& b = GL_BACKEND;
        b.fill_rect(64, 0, 320, 240, 0x0C63);
        b.set_semi_transparency(1, 1);
        int tri = 0;
        for (const Line& l : lines) {
            if (l.triangle_before) b.draw_flat_triangle(70 + tri, 30, 330, 90 + 40 * tri, 120, 220, 0x0421), tri++;
            b.draw_line(l.x0, l.y0, l.x1, l.y1, 0x1CE7);
        }
        EXPECT_EQ(glr::s_fbl_n, *window == '1' ? int(std::size(lines)) : 0);
        gl_renderer_sync_cpu();
        std::vector<uint16_t> words = vram;
        gl_renderer_shutdown();
        return words;
    };
    const std::vector<uint16_t> windowed = run(2, "1"), one = run(1, "0");
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < one.size(); i++)
        if (windowed[i] != one[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at x " << first % 1024 << " y " << first / 1024;
}

// The capture size of a windowed display: the window's largest picture at 4:3 (or the display aspect) when that
// is smaller than what was asked.
int s_window_w, s_window_h;
void window_size(void*, int* w, int* h) { *w = s_window_w, *h = s_window_h; }

TEST_F(gl_hiw, capture_size_keeps_to_the_window) {
    static GlPlatformOps ops = platform();
    ops.drawable_size = window_size;
    gl_renderer_set_platform(&ops);
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    ::testing::internal::CaptureStdout();
    init_at(4);
    ::testing::internal::GetCapturedStdout();
    struct Case {
        int win_w, win_h, exact, num, den, w, h, out_w, out_h;
    } cases[] = {
        {1920, 1080, 1, 16, 9, 4096, 2048, 1440, 1080},
        {1920, 1080, 0, 16, 9, 4096, 2048, 1920, 1080},
        {1000, 500, 0, 4, 3, 4096, 2048, 666, 500},
        {800, 600, 1, 4, 3, 640, 480, 640, 480},  // the window's picture is larger: kept
        {0, 0, 1, 4, 3, 4096, 2048, 4096, 2048},  // no window
    };
    for (const Case& c : cases) {
        s_window_w = c.win_w, s_window_h = c.win_h;
        gl_renderer_set_display_aspect(c.num, c.den);
        int w = 0, h = 0;
        glr::hiw_capture_size(c.w, c.h, c.exact, &w, &h);
        EXPECT_EQ(w, c.out_w) << c.win_w << "x" << c.win_h;
        EXPECT_EQ(h, c.out_h) << c.win_w << "x" << c.win_h;
    }
    glr::s_hiw = 0;
    int w = 0, h = 0;
    s_window_w = 1920, s_window_h = 1080;
    glr::hiw_capture_size(4096, 2048, 1, &w, &h);
    EXPECT_EQ(w, 4096);  // outside window mode the size stays
    glr::s_hiw = 1;
}

}  // namespace
