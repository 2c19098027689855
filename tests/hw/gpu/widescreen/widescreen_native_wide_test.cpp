// Native-wide mode on the GPU side: the backend's wide target follows the mode, the display and the drawing area;
// drawing-area bounds widen to the extra columns; HUD pieces move into the corners, full-screen fills and backdrops
// cover the wide surface, radial masks grow about the centre; and the software rasterizer's wide surface gets the
// geometry drawn in the extra columns while VRAM stays exactly as in 4:3.
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_sw_renderer.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/bus/memory.h"

extern "C" uint64_t s_frame_count;

using gpu_test::calls_named;
using gpu_test::xy;

namespace {

constexpr uint32_t kPacket = 0x80004000u;

struct widescreen_native_wide : ::testing::Test {
    void SetUp() override {
        s_frame_count = 700;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 x 240, display at VRAM (0, 0)
        gpu_ws_tags_reset();
        gpu_ws_set_full_2d(1);  // gameplay: not presented as 4:3
        native_wide();
        gpu_test::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u});  // the displayed frame
        gpu_test::calls().clear();
    }
    void TearDown() override {
        gpu_set_gp0_source(0xFFFFFFFFu);
        g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_nw_left_hud_packet_range(0, 0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_tags_reset();
    }
    static void native_wide() { gpu_ws_configure(16, 9, 0, 0, 2); }
    // The words as one packet's command from guest RAM (a known source address).
    static std::vector<std::string> drawn(std::initializer_list<uint32_t> words) {
        gpu_test::calls().clear();
        uint32_t a = (kPacket + 4) & 0x1FFFFFFFu;
        for (uint32_t w : words) {
            gpu_set_gp0_source(a);
            gpu_write_gp0(w);
            a += 4;
        }
        return calls_named({"flat_tri", "flat_rect", "line", "tex_rect", "scaled_rect"});
    }
};

using Calls = std::vector<std::string>;

TEST_F(widescreen_native_wide, the_wide_target_follows_mode_display_and_drawing_area) {
    struct Case {
        const char* what;
        void (*setup)();
        Calls expected;
    } cases[] = {
        {"16:9 over the displayed frame", [] { native_wide(); }, {"wide_configure 426 53", "wide_target 0"}},
        {"drawing into a known framebuffer that is not shown",
         [] {
             gpu_write_gp1(0x05000000 | 320);  // show X 320 once: a known framebuffer
             gpu_write_gp1(0x05000000);
             gpu_test::gp0({0xE3000000 | 320, 0xE4000000 | 239u << 10 | 639u});
         },
         {"wide_configure 426 53", "wide_target 320"}},
        {"drawing area neither shown nor a framebuffer",
         [] { gpu_test::gp0({0xE3000000 | 10u << 10 | 700, 0xE4000000 | 200u << 10 | 900}); },
         {"wide_configure 426 53", "wide_disable"}},
        {"projection mode", [] { gpu_ws_configure(16, 9, 0, 0, 1); }, {"wide_view 0 0 0 0", "wide_disable"}},
        {"widescreen off", [] { gpu_ws_configure(4, 3, 0, 0, 0); }, {"wide_view 0 0 0 0", "wide_disable"}},
        {"a menu frame (presented 4:3)",
         [] {
             gpu_ws_set_full_2d(0);
             native_wide();
         },
         {"wide_view 0 0 0 0", "wide_disable"}},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setup();
        const Calls got = calls_named({"wide_configure", "wide_view", "wide_target", "wide_disable"});
        ASSERT_FALSE(got.empty()) << c.what;
        // The last configure/target decision is what counts.
        const Calls tail(got.end() - std::min<size_t>(got.size(), c.expected.size()), got.end());
        EXPECT_EQ(tail, c.expected) << c.what;
    }
}

TEST_F(widescreen_native_wide, primitives_in_the_extra_columns_are_kept_and_2d_pieces_move) {
    const uint32_t red = 0x0000FF;
    struct Case {
        const char* what;
        bool corners, backdrop;
        std::vector<uint32_t> words;
        Calls native_wide, plain;  // drawn in native-wide mode and with widescreen off
    } cases[] = {
        {"triangle wholly in the left margin", false, false, {0x20000000 | red, xy(-50, 0), xy(-10, 0), xy(-50, 20)},
         {"flat_tri -50 0 -10 0 -50 20 31"}, {}},
        {"HUD rectangle centred at X 40 moves left with HUD corners", true, false,
         {0x60000000 | red, xy(20, 100), 10u << 16 | 40}, {"flat_rect -33 100 40 10 31"}, {"flat_rect 20 100 40 10 31"}},
        {"and not without", false, false, {0x60000000 | red, xy(20, 100), 10u << 16 | 40}, {"flat_rect 20 100 40 10 31"},
         {"flat_rect 20 100 40 10 31"}},
        {"HUD rectangle at the right edge moves right", true, false, {0x60000000 | red, xy(280, 0), 10u << 16 | 40},
         {"flat_rect 333 0 40 10 31"}, {"flat_rect 280 0 40 10 31"}},
        {"centred HUD line stays", true, false, {0x40000000 | red, xy(150, 5), xy(170, 5)}, {"line 150 5 170 5 31"},
         {"line 150 5 170 5 31"}},
        {"full-screen fill rectangle covers the wide surface", true, false,
         {0x60000000 | red, xy(0, 0), 240u << 16 | 320}, {"flat_rect -53 0 426 240 31"}, {"flat_rect 0 0 320 240 31"}},
        {"full-screen flat quad too", false, false,
         {0x28000000 | red, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)}, {"flat_rect -53 0 426 240 31"},
         {"flat_rect 0 0 320 240 31"}},
        {"backdrop quad from 2 to 318 is stretched", false, true,
         {0x28000000 | red, xy(2, 0), xy(318, 0), xy(2, 200), xy(318, 200)},
         {"flat_tri -50 0 370 0 -50 200 31", "flat_tri -50 200 370 0 370 200 31"},
         {"flat_tri 2 0 318 0 2 200 31", "flat_tri 2 200 318 0 318 200 31"}},
        {"one 30 from the left edge is not", false, true,
         {0x28000000 | red, xy(30, 0), xy(318, 0), xy(30, 200), xy(318, 200)},
         {"flat_tri 30 0 318 0 30 200 31", "flat_tri 30 200 318 0 318 200 31"},
         {"flat_tri 30 0 318 0 30 200 31", "flat_tri 30 200 318 0 318 200 31"}},
        {"nor one 60 tall", false, true, {0x28000000 | red, xy(2, 0), xy(318, 0), xy(2, 60), xy(318, 60)},
         {"flat_tri 2 0 318 0 2 60 31", "flat_tri 2 60 318 0 318 60 31"},
         {"flat_tri 2 0 318 0 2 60 31", "flat_tri 2 60 318 0 318 60 31"}},
    };
    for (const Case& c : cases) {
        for (bool wide : {true, false}) {
            SetUp();
            gpu_ws_set_nw_hud_corners(c.corners);
            gpu_ws_set_nw_backdrop(c.backdrop);
            if (!wide) gpu_ws_configure(4, 3, 0, 0, 0);
            gpu_test::calls().clear();
            for (uint32_t w : c.words) gpu_write_gp0(w);
            EXPECT_EQ(calls_named({"flat_tri", "flat_rect", "line"}), wide ? c.native_wide : c.plain)
                << c.what << (wide ? " (native-wide)" : " (4:3)");
        }
    }
}

TEST_F(widescreen_native_wide, role_anchor_and_packet_range_decide_the_hud_side) {
    const std::vector<uint32_t> rect = {0x60FFFFFF, xy(150, 100), 10u << 16 | 20};  // centred: no corner
    const auto executing = [&] {
        psx_write_word_raw(kPacket, uint32_t(rect.size()) << 24 | 0xFFFFFF);
        for (size_t i = 0; i < rect.size(); i++) psx_write_word_raw(kPacket + 4 + 4 * uint32_t(i), rect[i]);
        for (size_t i = 0; i < rect.size(); i++) g_gpu.gp0_cmd_buf[i] = rect[i];
        g_gpu.gp0_cmd_source_addr = (kPacket + 4) & 0x1FFFFFFFu;
    };
    executing();
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 0) << "no corners, no tag";
    gpu_ws_tag_hud_primitive(kPacket, 1);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 53) << "a HUD role on the right moves without HUD corners";
    gpu_ws_tags_reset();
    gpu_ws_tag_hud_prim(kPacket, -1);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), -53) << "explicit left anchor";
    gpu_ws_tags_reset();
    gpu_ws_set_nw_left_hud_packet_range(kPacket, kPacket + 0x100);
    EXPECT_EQ(ws_nw_hud_shift(20, 20), -53) << "packet range turns the corner rule on";
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 0) << "centre third";
    gpu_ws_set_nw_left_hud_packet_range(kPacket + 0x100, kPacket + 0x200);
    EXPECT_EQ(ws_nw_hud_shift(20, 20), 0) << "outside the range";
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(20, 20), 0) << "widescreen off";
}

TEST_F(widescreen_native_wide, a_radial_mask_grows_about_the_centre) {
    const std::vector<uint32_t> quad = {0x28000000, xy(120, 60), xy(200, 60), xy(120, 180), xy(200, 180)};
    psx_write_word_raw(kPacket, uint32_t(quad.size()) << 24 | 0xFFFFFF);
    for (size_t i = 0; i < quad.size(); i++) psx_write_word_raw(kPacket + 4 + 4 * uint32_t(i), quad[i]);
    for (size_t i = 0; i < quad.size(); i++) g_gpu.gp0_cmd_buf[i] = quad[i];
    g_gpu.gp0_cmd_source_addr = (kPacket + 4) & 0x1FFFFFFFu;
    int32_t x[4] = {120, 200, 120, 200}, y[4] = {60, 60, 180, 180};
    EXPECT_EQ(ws_nw_radial_mask_transform(x, y), 0) << "untagged";
    gpu_ws_tag_radial_screen_mask_quad(kPacket, 2.0f);
    ASSERT_EQ(ws_nw_radial_mask_transform(x, y), 1);
    EXPECT_EQ(std::vector<int32_t>(x, x + 4), (std::vector<int32_t>{80, 240, 80, 240}));
    EXPECT_EQ(std::vector<int32_t>(y, y + 4), (std::vector<int32_t>{0, 0, 240, 240}));
}

TEST_F(widescreen_native_wide, a_letterbox_band_continues_into_the_extra_columns) {
    // A top band from X 0 to 320 gets two 53-column pieces; the quad itself is drawn as before.
    const Calls got = drawn({0x28000000, xy(0, 0), xy(320, 0), xy(0, 20), xy(320, 20)});
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "flat_rect -53 0 53 20 0");
    EXPECT_EQ(got[1], "flat_rect 320 0 53 20 0");
}

// The software rasterizer: a frame drawn in native-wide mode fills the wide surface's margins, and VRAM is the
// same as the 4:3 frame's.
TEST_F(widescreen_native_wide, the_software_wide_surface_gets_the_margins_and_vram_stays_exact) {
    const auto frame = [](bool wide) {
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        gpu_write_gp1(0x08000001);
        gpu_write_gp1(0x03000000);
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, wide ? 2 : 0);
        gpu_test::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000});
        gpu_test::gp0({0x02000000, 0, 240u << 16 | 320});                              // clear the frame
        gpu_test::gp0({0x200000FF, xy(-60, 10), xy(40, 10), xy(-60, 110)});            // reaches the left margin
        gpu_test::gp0({0x2000FF00, xy(300, 10), xy(380, 10), xy(380, 110)});            // and the right one
        return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    };
    const std::vector<uint16_t> plain = frame(false);
    const std::vector<uint16_t> wide = frame(true);
    EXPECT_TRUE(plain == wide) << "VRAM differs from the 4:3 frame";
    int32_t w = 0, h = 0;
    const uint16_t* surface = sw_wide_surface(0, &w, &h);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(w, 426);
    // Surface column c shows VRAM column c - 53.
    EXPECT_EQ(surface[20 * w + 10] & 0x7FFF, 0x001F) << "left margin (VRAM X -43)";
    EXPECT_EQ(surface[20 * w + 53 + 10] & 0x7FFF, 0x001F) << "inside the frame";
    EXPECT_EQ(surface[60 * w + 53 + 360] & 0x7FFF, 0x03E0) << "right margin (VRAM X 360)";
    EXPECT_EQ(gpu_test::vram_at(10, 20) & 0x7FFF, 0x001F);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

}  // namespace

namespace {

// Variable textured rectangles that mods tagged: reveal clear, repeat into the margins and feedback copies.
TEST_F(widescreen_native_wide, tagged_textured_rectangles_fill_the_margins) {
    const auto stored = [](const std::vector<uint32_t>& words) {
        psx_write_word_raw(kPacket, uint32_t(words.size()) << 24 | 0xFFFFFF);
        for (size_t i = 0; i < words.size(); i++) psx_write_word_raw(kPacket + 4 + 4 * uint32_t(i), words[i]);
    };
    const auto execute = [](const std::vector<uint32_t>& words) {
        gpu_test::calls().clear();
        for (size_t i = 0; i < words.size(); i++) {
            gpu_set_gp0_source((kPacket + 4 + 4 * uint32_t(i)) & 0x1FFFFFFFu);
            gpu_write_gp0(words[i]);
        }
        return calls_named({"wide_margins", "tex_rect", "wide_feedback"});
    };
    const std::vector<uint32_t> strip = {0x64808080, xy(0, 100), 0, 8u << 16 | 16};  // 16 x 8 at X 0
    stored(strip);
    EXPECT_EQ(execute(strip), (Calls{"tex_rect 0 100 16 8 0 0 0 0 0"})) << "untagged";

    gpu_ws_tag_black_reveal_rect(kPacket);
    EXPECT_EQ(execute(strip), (Calls{"wide_margins 0 100 8 0 3", "tex_rect 0 100 16 8 0 0 0 0 0"})) << "reveal clear";

    // Period 16: copies at ..., -32, -16 cover the left margin from -53, and 320 .. 368 the right one to 373.
    gpu_ws_tags_reset();
    gpu_ws_tag_repeat_rect(kPacket, 16);
    EXPECT_EQ(execute(strip),
              (Calls{"tex_rect 0 100 16 8 0 0 0 0 0", "tex_rect -53 100 5 8 11 0 0 0 0", "tex_rect -48 100 16 8 0 0 0 0 0",
                     "tex_rect -32 100 16 8 0 0 0 0 0", "tex_rect -16 100 16 8 0 0 0 0 0",
                     "tex_rect 320 100 16 8 0 0 0 0 0", "tex_rect 336 100 16 8 0 0 0 0 0",
                     "tex_rect 352 100 16 8 0 0 0 0 0", "tex_rect 368 100 5 8 0 0 0 0 0"}))
        << "repeat";

    // A copy of the framebuffer at X 320 (15-bit page 5) over the whole display: both margins come from its surface.
    gpu_write_gp1(0x05000000 | 320);
    gpu_write_gp1(0x05000000);
    gpu_test::gp0({0xE1000000 | 2u << 7 | 5u});
    const std::vector<uint32_t> copy = {0x64808080, xy(0, 0), 0, 240u << 16 | 320};
    stored(copy);
    gpu_ws_tags_reset();
    gpu_ws_tag_feedback_rect(kPacket);
    const Calls got = execute(copy);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "wide_feedback 320 267 0 -53 0 53 240 128 128 128 0 -1");
    EXPECT_EQ(got[2], "wide_feedback 320 640 0 320 0 53 240 128 128 128 0 -1");
}

}  // namespace

namespace {

TEST(widescreen_projection_correction, the_switch_restarts_its_count_and_runs_the_precise_vertex_shadows) {
    ASSERT_EQ(pgxp_enabled(), 0);
    psx_mod_set_native_wide_projection_correction(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_projection_tracking(), 1);
    gpu_ws_note_native_wide_projection_vertex();
    gpu_ws_note_native_wide_projection_vertex();
    uint64_t vertices = 0;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&vertices), 1);
    EXPECT_EQ(vertices, 2u);
    psx_mod_set_native_wide_projection_correction(1);  // set again: counting starts over
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&vertices), 1);
    EXPECT_EQ(vertices, 0u);
    // Off again: the shadows stay on only for a consumer that is still on.
    psx_mod_set_render_projective(1);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_projection_tracking(), 1);  // projective rendering still tracks projections
    psx_mod_set_render_projective(0);
    EXPECT_EQ(pgxp_projection_tracking(), 0);
}

}  // namespace
