// Local viewports of a vertical split screen: when a split counts (recent halves, the guest-word gate), the layout of
// a player's widened half, the display widths it changes and the split divider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "runtime/bus/memory.h"

extern "C" uint64_t s_frame_count;

namespace {

struct Layout {
    int32_t valid, x, half, wide, extra;
    bool operator==(const Layout& o) const {
        return valid == o.valid && x == o.x && half == o.half && wide == o.wide && extra == o.extra;
    }
};
std::ostream& operator<<(std::ostream& os, const Layout& l) {
    return os << "valid " << l.valid << " x " << l.x << " half " << l.half << " wide " << l.wide << " extra "
              << l.extra;
}
Layout layout() {
    Layout l{};
    l.valid = ws_local_viewport_layout(&l.x, &l.half, &l.wide, &l.extra);
    return l;
}

struct widescreen_viewport : ::testing::Test {
    void SetUp() override {
        s_frame_count = 400;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x03000000);  // display on
        split_recent_left_age = split_recent_right_age = 0;
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_netplay_local_viewport(1, 0);
        gpu_ws_set_local_viewport_native_wide(1);
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_netplay_local_viewport(0, 0);
        gpu_ws_set_local_viewport_native_wide(0);
        gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
        split_recent_left_age = split_recent_right_age = 255;
    }
};

TEST_F(widescreen_viewport, layout_widens_each_players_half) {
    EXPECT_EQ(layout(), (Layout{1, 0, 160, 426, 133}));
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(gpu_ws_display_width(), 160);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 133);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(ws_game_mode(), 1) << "a gated native-wide split is gameplay";
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160) << "slot 1 shows the right half";

    struct Case {
        const char* what;
        void (*change)();
    } cases[] = {
        {"right half last drawn 9 frames ago", [] { split_recent_right_age = 9; }},
        {"24-bit display", [] { gpu_write_gp1(0x08000011); }},
        {"display off", [] { gpu_write_gp1(0x03000001); }},
        {"projection mode", [] { gpu_ws_configure(16, 9, 0, 0, 1); }},
        {"4:3", [] { gpu_ws_configure(4, 3, 0, 0, 2); }},
        {"no local viewport", [] { gpu_ws_set_netplay_local_viewport(0, 0); }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.change();
        EXPECT_EQ(layout().valid, 0) << c.what;
        EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0) << c.what;
        EXPECT_NE(ws_disp_w(), 160) << c.what;
    }
}

TEST_F(widescreen_viewport, the_gate_word_decides_whether_the_split_counts) {
    const uint32_t values[] = {3, 7};
    gpu_ws_set_local_viewport_state_gate(0x80003000u, values, 2);
    const struct {
        uint32_t word;
        int32_t split;
    } cases[] = {{3, 1}, {7, 1}, {4, 0}, {0, 0}};
    for (const auto& c : cases) {
        psx_write_word_raw(0x80003000u, c.word);
        EXPECT_EQ(gpu_last_frame_vertical_split_screen(), c.split) << c.word;
        EXPECT_EQ(layout().valid, c.split) << c.word;
    }
    uint32_t many[20];
    for (uint32_t i = 0; i < 20; i++) many[i] = 100 + i;
    gpu_ws_set_local_viewport_state_gate(0x80003000u, many, 20);
    psx_write_word_raw(0x80003000u, 115);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    psx_write_word_raw(0x80003000u, 116);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "only the first 16 values are kept";
    gpu_ws_set_local_viewport_state_gate(0x80003000u, many, 0);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "no values: the gate passes";
    psx_write_word_raw(0x80003000u, 0);
}

TEST_F(widescreen_viewport, projection_width_sites_and_the_divider) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100) << "not half the display";
    gpu_write_gp1(0x08000000);  // 256 wide
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);
    gpu_write_gp1(0x08000001);
    gpu_ws_set_netplay_local_viewport(0, 0);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);

    gpu_ws_set_netplay_local_viewport(1, 0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_native_wide_active(), 1);
    const struct {
        int32_t x0, y0, x1, y1;
        uint16_t colour;
        int32_t semi, divider;
    } cases[] = {
        {160, 0, 161, 240, 0, 0, 1},    {160, 0, 161, 240, 0x4210, 0, 0}, {160, 0, 161, 240, 0, 1, 0},
        {163, 0, 164, 240, 0, 0, 0},    {160, 0, 161, 200, 0, 0, 0},      {159, -2, 161, 250, 0x8000, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws_local_viewport_divider(c.x0, c.y0, c.x1, c.y1, c.colour, c.semi), c.divider)
            << c.x0 << " " << c.colour << " " << c.semi;
    gpu_ws_set_full_2d(0);
}

TEST_F(widescreen_viewport, the_split_divider_is_drawn_without_the_wide_target) {
    gpu_ws_set_full_2d(1);
    ASSERT_EQ(ws_native_wide_active(), 1);
    gpu_test::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u});
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<std::string> want;
    } cases[] = {
        {"black line at the centre", {0x40000000, 0x00000000u | 160, 240u << 16 | 160},
         {"wide_disable", "line 160 0 160 240 0"}},
        {"black bar at the centre", {0x60000000, 0x00000000u | 159, 240u << 16 | 2},
         {"wide_disable", "flat_rect 159 0 2 240 0"}},
        {"black quad at the centre", {0x28000000, 159, 161, 240u << 16 | 159, 240u << 16 | 161},
         {"wide_disable", "flat_rect 159 0 2 240 0"}},
        {"grey line", {0x40808080, 0x00000000u | 160, 240u << 16 | 160}, {"line 160 0 160 240 16912"}},
        {"line off the centre", {0x40000000, 0x00000000u | 100, 240u << 16 | 100}, {"line 100 0 100 240 0"}},
    };
    for (const Case& c : cases) {
        gpu_test::calls().clear();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        EXPECT_EQ(gpu_test::calls_named({"wide_disable", "line", "flat_rect"}), c.want) << c.what;
    }
    gpu_ws_set_full_2d(0);
}

TEST_F(widescreen_viewport, shared_ui_copies_move_to_the_quarters_of_the_shown_frame) {
    struct Case {
        const char* what;
        bool local_viewport;
        uint32_t display;  // GP1(08)
        int32_t copy0, copy1;
    } cases[] = {
        {"native-wide split: quarters of the half", true, 0x08000001, -40, 40},
        {"whole frame, 320 wide", false, 0x08000001, -80, 80},
        {"whole frame, 256 wide", false, 0x08000000, -64, 64},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.display);
        split_recent_left_age = split_recent_right_age = 0;  // a display change forgets the split
        gpu_ws_set_netplay_local_viewport(c.local_viewport, 0);
        ws_shared_ui_copy = 0;
        EXPECT_EQ(ws_shared_ui_delta(), c.copy0) << c.what;
        ws_shared_ui_copy = 1;
        EXPECT_EQ(ws_shared_ui_delta(), c.copy1) << c.what;
    }
    ws_shared_ui_copy = -1;
}

// A two-player native-wide split: each player's half centres its backdrop and anchors its HUD on its own view, while
// the divider and the shared UI copies belong to the whole frame.
TEST_F(widescreen_viewport, each_half_of_a_split_widens_about_its_own_view) {
    gpu_ws_set_nw_hud_corners(1);
    for (int32_t slot : {0, 1}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        gpu_ws_set_netplay_local_viewport(1, slot);
        ASSERT_EQ(ws_native_wide_active(), 1);
        const int32_t vx = 160 * slot;
        ASSERT_EQ(layout(), (Layout{1, vx, 160, 426, 133}));

        // Backdrop X: the half's 160 columns stretched to 426 about its centre vx + 80.
        const int32_t backdrop[][2] = {{vx, vx - 133}, {vx + 160, vx + 293}, {vx + 80, vx + 80}, {vx + 40, vx - 27}};
        for (const auto& b : backdrop) EXPECT_EQ(psx_ws_backdrop_x(b[0]), b[1]) << "backdrop x " << b[0];

        // HUD elements (16 x 16 boxes, drawn into the player's half) go to the corners of the widened half by thirds
        // of that half.
        gpu_test::gp0({0xE3000000 | uint32_t(vx), 0xE4000000 | 239u << 10 | uint32_t(vx + 159)});
        const int32_t hud[][2] = {{vx + 10, vx + 10 - 133}, {vx + 140, vx + 140 + 133}, {vx + 72, vx + 72}};
        for (const auto& h : hud) {
            gpu_test::calls().clear();
            gpu_test::gp0({0x60FFFFFF, uint32_t(100 << 16 | h[0]), 16u << 16 | 16u});
            EXPECT_EQ(gpu_test::calls_named({"flat_rect"}),
                      std::vector<std::string>{"flat_rect " + std::to_string(h[1]) + " 100 16 16 32767"})
                << "HUD box at " << h[0];
        }

        // The divider at the frame's centre and the shared copies at the quarters of the shown half.
        gpu_test::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u});
        gpu_test::calls().clear();
        gpu_test::gp0({0x40000000, 160u, 240u << 16 | 160u});
        EXPECT_EQ(gpu_test::calls_named({"wide_disable", "line"}),
                  (std::vector<std::string>{"wide_disable", "line 160 0 160 240 0"}));
        ws_shared_ui_copy = 0;
        EXPECT_EQ(ws_shared_ui_delta(), -40);
        ws_shared_ui_copy = 1;
        EXPECT_EQ(ws_shared_ui_delta(), 40);
        ws_shared_ui_copy = -1;
    }
    gpu_ws_set_nw_hud_corners(0);
}

}  // namespace
