// The native-wide view window: the camera between the level's bounds decides how many extra columns each side
// reveals, or a mod places the view by hand.
#include "hw/gpu/widescreen/gpu_ws_view.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "runtime/bus/memory.h"
#include "ws_view_expect.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kCamera = 0x80004000u, kMin = 0x80004002u, kMax = 0x80004004u, kActive = 0x80004006u;

struct widescreen_view : ::testing::Test {
    void SetUp() override {
        vexlan_test::boot_bus();
        s_frame_count = 900;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 wide: 53 extra columns per side at 16:9
        gpu_ws_set_full_2d(1);      // gameplay: not presented as 4:3
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_test::calls().clear();
    }
    void TearDown() override {
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
    }
    static WsViewWindow sampled(int32_t camera, int32_t min, int32_t max, int32_t active = 1) {
        psx_write_half_raw(kCamera, uint32_t(camera));
        psx_write_half_raw(kMin, uint32_t(min));
        psx_write_half_raw(kMax, uint32_t(max));
        psx_write_byte_raw(kActive, uint32_t(active));
        ws_view_sample();
        WsViewWindow w;
        ws_view_current(&w);
        return w;
    }
};

TEST_F(widescreen_view, the_camera_between_the_bounds_moves_the_reveal) {
    gpu_ws_set_view_anchor(kCamera, kMin, kMax, kActive);
    EXPECT_EQ(gpu_test::calls(), (std::vector<std::string>{"wide_view 0 0 0 0"}));
    struct Case {
        const char* what;
        int32_t camera, min, max, active;
        WsViewWindow want;
    } cases[] = {
        {"at the left bound", 0, 0, 1000, 1, {0, 106, -53, 0, 0}},
        {"20 from the left bound", 20, 0, 1000, 1, {20, 86, -33, 0, 0}},
        {"at the right bound", 1000, 0, 1000, 1, {106, 0, 53, 0, 0}},
        {"in the middle", 500, 0, 1000, 1, {53, 53, 0, 0, 0}},
        {"a level narrower than the view", 10, 0, 30, 1, {10, 20, -5, 38, 38}},
        {"negative coordinates", -100, -120, 900, 1, {20, 86, -33, 0, 0}},
        {"outside the bounds", 2000, 0, 1000, 1, {53, 53, 0, 0, 0}},
        {"bounds reversed", 10, 100, 50, 1, {53, 53, 0, 0, 0}},
        {"view not live", 0, 0, 1000, 0, {53, 53, 0, 0, 0}},
    };
    for (const Case& c : cases) expect_window(sampled(c.camera, c.min, c.max, c.active), c.want, c.what);

    // Fixed bounds replace the guest's; reversed ones leave the override off.
    gpu_ws_set_view_bounds_override(1, 100, 50);
    expect_window(sampled(0, 0, 1000), {0, 106, -53, 0, 0}, "override refused");
    gpu_ws_set_view_bounds_override(1, -20, 1000);
    expect_window(sampled(0, 0, 1000), {20, 86, -33, 0, 0}, "override");
    gpu_ws_set_view_bounds_override(0, 0, 0);

    // A sample serves this frame and the next; later both sides are revealed again.
    sampled(0, 0, 1000);
    WsViewWindow w;
    s_frame_count += 1;
    ws_view_current(&w);
    expect_window(w, {0, 106, -53, 0, 0}, "next frame");
    s_frame_count += 1;
    ws_view_current(&w);
    expect_window(w, {53, 53, 0, 0, 0}, "two frames on");

    // Outside native-wide the sample reveals nothing.
    gpu_ws_configure(16, 9, 0, 0, 1);
    ws_view_sample();
    gpu_ws_configure(16, 9, 0, 0, 2);
    ws_view_current(&w);
    expect_window(w, {0, 0, 0, 0, 0}, "sampled in projection mode");
}

TEST_F(widescreen_view, a_manual_anchor_places_the_view_and_widens_the_cull_margin) {
    EXPECT_EQ(psx_ws_x_margin(), 53);
    gpu_ws_set_manual_view_anchor(1, 100);  // clamped to the 53 extra columns
    EXPECT_EQ(gpu_test::calls(), (std::vector<std::string>{"wide_view 1 53 0 0"}));
    WsViewWindow w;
    ws_view_current(&w);
    expect_window(w, {106, 0, 53, 0, 0}, "anchor 100");
    EXPECT_EQ(psx_ws_x_margin(), 106);  // the view may reveal both sides' columns on one side
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.view_anchor, 1);
    EXPECT_EQ(d.view_shift, 53);

    // The drawing area's bounds reach the far edge of the shifted view.
    gpu_test::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u});
    int32_t left = 0, right = 0;
    ws_nw_draw_area_x_bounds(&left, &right);
    EXPECT_EQ(left, -106);
    EXPECT_EQ(right, 372);

    gpu_ws_set_manual_view_anchor(1, -20);
    ws_view_current(&w);
    expect_window(w, {33, 73, -20, 0, 0}, "anchor -20");
    gpu_test::calls().clear();
    gpu_ws_set_manual_view_anchor(0, 0);
    EXPECT_EQ(gpu_test::calls(), (std::vector<std::string>{"wide_view 0 0 0 0"}));
    ws_view_current(&w);
    expect_window(w, {53, 53, 0, 0, 0}, "anchor off");
    EXPECT_EQ(psx_ws_x_margin(), 53);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.view_anchor, 0);
}

TEST_F(widescreen_view, each_command_sends_its_packet_view_and_clears_the_unrevealed_margins_once_a_frame) {
    gpu_write_gp1(0x05000000);  // the display shows the framebuffer at X 0
    gpu_test::gp0({0xE3000000, 0xE4000000 | 239u << 10 | 319u});
    gpu_ws_set_view_anchor(kCamera, kMin, kMax, kActive);
    expect_window(sampled(10, 0, 30), {10, 20, -5, 38, 38}, "a level narrower than the view");
    const std::vector<uint32_t> box = {0x60FFFFFF, 0x00100010, 0x00100010};
    const auto run = [&](const std::vector<uint32_t>& words) {
        gpu_test::calls().clear();
        for (uint32_t w : words) gpu_write_gp0(w);
        return gpu_test::calls_named({"wide_margins", "wide_view"});
    };
    using Calls = std::vector<std::string>;
    EXPECT_EQ(run(box), (Calls{"wide_margins 0 0 240 0 3", "wide_view 1 -5 38 38"}));
    EXPECT_EQ(run(box), (Calls{"wide_view 1 -5 38 38"})) << "once a frame";
    EXPECT_EQ(run({0xE1000000}), (Calls{"wide_view 1 -5 38 38"})) << "no clearing for other commands";
    s_frame_count++;
    EXPECT_EQ(run(box), (Calls{"wide_margins 0 0 240 0 3", "wide_view 1 -5 38 38"})) << "next frame";
    gpu_test::gp0({0xE3000000 | 200u});  // an off-screen buffer is not a framebuffer
    EXPECT_EQ(run(box), (Calls{"wide_view 1 -5 38 38"}));
    gpu_test::gp0({0xE3000000});

    // HUD packets keep the plain frame position.
    gpu_ws_set_nw_left_hud_packet_range(0x4000, 0x4100);
    gpu_set_gp0_source(0x80004010u);
    EXPECT_EQ(run(box), (Calls{"wide_view 1 0 0 0"}));
    gpu_set_gp0_source(0x80004200u);
    EXPECT_EQ(run(box), (Calls{"wide_view 1 -5 38 38"}));
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);

    // Off native-wide the view is sent disabled and nothing is cleared.
    s_frame_count++;
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(run(box), (Calls{"wide_view 0 0 0 0"}));
}

}  // namespace
