// The frontend's presentation of one frame through the Vulkan renderer (lavapipe in an SDL window on a private X
// server): the frame's shape decides between the native-wide surface and VRAM, 4:3 or the display aspect, and the
// anti-aliasing setting chooses the filter. What the window shows is read back from the X server.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_widescreen.h"
#include "host/sdl/psx_sdl.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_sw_renderer.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "render/gpu_vk_renderer.h"
#include "runtime/exec/fntrace.h"
#include "test_support.h"
#include "x_display.h"
#include "x_window.h"

namespace {

constexpr int kWinW = 400, kWinH = 240;
// The 5-bit colours as shown (the low three bits of each channel are not compared).
constexpr uint32_t kRed = 0xF80000u, kGreen = 0x00F800u, kBlue = 0x0000F8u, k5Bit = 0xF8F8F8u;

uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

class host_present_vulkan : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;
    std::string validation_log;
    VkPlatformOps platform{};

    void SetUp() override {
        if (vexlan_test::private_x_display().empty()) GTEST_SKIP() << "Xvfb cannot be started on this machine";
        window = vexlan_test::vulkan_window("vk present", kWinW, kWinH, &validation_log);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        platform = *psx_sdl_vk_platform();
        platform.unload_library = nullptr;
        // As a session does: the table first, then the GPU, then the context on the window.
        vk_renderer_set_platform(&platform);
        vk_renderer_set_present_mode(0);
        vk_renderer_set_display_aspect(16, 9);
        gr_set_backend(GR_BACKEND_VULKAN);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        ASSERT_EQ(vk_renderer_init_context(window), 1);
        g_vk_active = 1;
        host_present_session_reset();
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        fntrace_restore_game_started(0);
        host_widescreen_begin(WsProjectionInputs{});
        g_video_aa = 1;
        g_vk_active = 0;
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
        vk_renderer_shutdown();
        vk_renderer_set_platform(nullptr);
        vk_renderer_set_display_aspect(4, 3);
        if (window) SDL_DestroyWindow(window);
        // The video init vulkan_window made: left up, a later case's SDL (or a forked child's) would share its X
        // connection.
        if (window) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (!validation_log.empty()) {
            const std::vector<uint8_t> log = vexlan_test::read_file(validation_log);
            EXPECT_EQ(std::string(log.begin(), log.end()), "") << "validation messages";
        }
    }

    // A 16:9 display; the game has started when widescreen is engaged (native-wide or projection).
    static void widescreen(bool engaged, bool native_wide) {
        fntrace_restore_game_started(engaged ? 1 : 0);
        WsProjectionInputs in;
        in.aspect_num = 16;
        in.aspect_den = 9;
        in.native_wide = native_wide ? 1 : 0;
        host_widescreen_begin(in);
        refresh_widescreen_projection();
        gpu_ws_set_full_2d(1);  // gameplay: not kept at 4:3 by the scene decision
    }

    // A 320 x 240 display at VRAM (0, 0) filled red, with green over the whole left margin of a native-wide frame
    // (53 columns at 16:9) and blue over the right one; a 4:3 frame clips the margins away.
    static void draw_frame() {
        for (uint32_t word : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(word);
        const uint32_t words[] = {
            0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000,
            0x020000FF, xy(0, 0), xy(320, 240),
            0x2000FF00, xy(-53, 0), xy(0, 0), xy(-53, 240),    0x2000FF00, xy(0, 0), xy(0, 240), xy(-53, 240),
            0x20FF0000, xy(320, 0), xy(373, 0), xy(320, 240),  0x20FF0000, xy(373, 0), xy(373, 240), xy(320, 240),
        };
        for (uint32_t word : words) gpu_write_gp0(word);
    }
};

struct Box {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Plain frames keep 4:3 on a 16:9 display; projection widescreen stretches VRAM to the display aspect; native-wide
// shows its wide surface (margins included) at its own aspect, nearest-filtered without anti-aliasing.
TEST_F(host_present_vulkan, the_frame_shape_chooses_the_surface_and_the_aspect) {
    // The wide surface is 426 columns (53 + 320 + 53) letterboxed to rows 7..231 of the window; window column x
    // samples surface column (x + 0.5) * 426 / 400.
    const auto wide_picture = [](int x, int y) -> uint32_t {
        if (y < 7 || y >= 232) return 0;
        const int column = (2 * x + 1) * 426 / 800;
        return column < 53 ? kGreen : column < 373 ? kRed : kBlue;
    };
    const struct {
        const char* what;
        bool engaged, native_wide;
        Box frame;  // the red 4:3 picture, or empty for the wide surface
    } cases[] = {
        {"widescreen not engaged yet", false, true, {40, 0, 360, 240}},
        {"projection widescreen", true, false, {0, 7, 400, 232}},
        {"native wide", true, true, {}},
    };
    g_video_aa = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        widescreen(c.engaged, c.native_wide);
        draw_frame();
        const bool wide = c.frame.x1 == 0;
        EXPECT_EQ(host_frame_shape(GpuDisplayInfo{}).native_wide, wide);
        const std::string wrong = vexlan_test::present_until_shown(
            window, kWinW, kWinH, [] { host_present_frame(); },
            [&](int x, int y) { return wide ? wide_picture(x, y) : c.frame.holds(x, y) ? kRed : 0u; }, k5Bit);
        EXPECT_EQ(wrong, "");
    }
}

// With anti-aliasing on, the scaled wide picture is filtered linearly: its colour edges blend.
TEST_F(host_present_vulkan, anti_aliasing_blends_the_scaled_picture) {
    widescreen(true, true);
    draw_frame();
    for (int aa : {0, 1}) {
        g_video_aa = aa;
        int blended = 0;
        for (int attempt = 0; attempt < 10 && blended == 0; attempt++) {
            host_present_frame();
            for (uint32_t px : vexlan_test::window_pixels(window, kWinW, kWinH)) {
                px &= k5Bit;
                blended += px != 0 && px != kRed && px != kGreen && px != kBlue;
            }
        }
        if (aa) EXPECT_GT(blended, 0) << "linear filter";
        else EXPECT_EQ(blended, 0) << "nearest filter";
    }
}

}  // namespace
