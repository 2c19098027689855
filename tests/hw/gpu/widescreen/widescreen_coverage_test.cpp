// The wide-coverage detector of native-wide mode: the grid over the wide surface, a backdrop covering exactly the
// 4:3 area is short (twice within 6 frames: confirmed), one reaching both margins is not, and the confirmed short
// backdrop vetoes widescreen presentation of a frame without a drawn world.
#include <gtest/gtest.h>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_coverage.h"
#include "runtime/bus/memory.h"

extern "C" uint64_t s_frame_count;

using gpu_test::xy;

namespace {

struct widescreen_coverage : ::testing::Test {
    void SetUp() override {
        s_frame_count = 2000;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 x 240
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ws_coverage_reset();
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        ws_coverage_reset();
    }
};

// One frame: a backdrop of 16 x 16 textured tiles over [x0, x1) x [0, 240), then a polygon.
void backdrop_frame(int x0, int x1) {
    s_frame_count++;
    for (int y = 0; y < 240; y += 16)
        for (int x = x0; x < x1; x += 16) gpu_test::gp0({0x7C808080, xy(x, y), 0});
    gpu_test::gp0({0x20FFFFFF, xy(0, 0), xy(10, 0), xy(0, 10)});
}

WsCoverageState state() {
    WsCoverageState s;
    ws_coverage_get(&s);
    return s;
}

TEST_F(widescreen_coverage, a_backdrop_short_of_the_margins_is_confirmed_on_the_second_frame) {
    ASSERT_EQ(gpu_ws_configured_x_reveal(), 53);
    backdrop_frame(0, 320);
    WsCoverageState s = state();
    EXPECT_EQ(s.x0, -53);
    EXPECT_EQ(s.cols, 54);
    EXPECT_EQ(s.rows, 30);
    EXPECT_EQ(s.row_height, 8);
    EXPECT_EQ(s.evaluations, 1u);
    EXPECT_EQ(s.full, 1);
    EXPECT_EQ(s.short_, 1);
    EXPECT_EQ(s.canon_pct, 100);
    EXPECT_EQ(s.left_pct, 0);
    EXPECT_EQ(s.confirmed, 0);
    EXPECT_FALSE(ws_coverage_veto());

    backdrop_frame(0, 320);
    s = state();
    EXPECT_EQ(s.confirmed, 1);
    EXPECT_EQ(s.confirm_frame, uint32_t(s_frame_count));
    EXPECT_TRUE(ws_coverage_veto());

    // A gameplay frame without overhang or a large world is then shown at 4:3.
    gpu_ws_set_full_2d(0);
    const uint32_t values[] = {1};
    gpu_ws_set_gameplay_state_gate(0x80002000u, values, 1);
    psx_write_word_raw(0x80002000u, 1);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    psx_write_word_raw(0x80002000u, 0);
    s_frame_count += 7;
    EXPECT_FALSE(ws_coverage_veto()) << "seven frames later";
}

TEST_F(widescreen_coverage, backdrops_over_the_margins_and_frames_without_a_backdrop) {
    backdrop_frame(-64, 384);
    WsCoverageState s = state();
    EXPECT_EQ(s.full, 1);
    EXPECT_EQ(s.short_, 0);
    EXPECT_EQ(s.left_pct, 100);
    EXPECT_EQ(s.right_pct, 100);

    // A polygon first: nothing is marked after it and the frame is never evaluated.
    ws_coverage_reset();
    s_frame_count++;
    gpu_test::gp0({0x20FFFFFF, xy(0, 0), xy(10, 0), xy(0, 10)});
    gpu_test::gp0({0x7C808080, xy(0, 0), 0});
    s_frame_count++;
    gpu_test::gp0({0x20FFFFFF, xy(0, 0), xy(10, 0), xy(0, 10)});
    EXPECT_EQ(state().evaluations, 0u);

    // Half the 4:3 area is no backdrop.
    backdrop_frame(0, 160);
    s = state();
    EXPECT_EQ(s.full, 0);
    EXPECT_EQ(s.canon_pct, 50);

    // Widescreen off: the detector does not run.
    ws_coverage_reset();
    gpu_ws_configure(4, 3, 0, 0, 0);
    backdrop_frame(0, 320);
    EXPECT_EQ(state().evaluations, 0u);
}

}  // namespace
