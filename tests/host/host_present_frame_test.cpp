// Presentation of one frame on the software path: a blank display is recorded every vblank but drawn once per blank
// period, a movie that starts after a pause in decoding shows its first two frames black, and the software renderer
// shows its internal-resolution picture. OpenGL presents from its surfaces or from the CPU copy of VRAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_netplay_start.h"
#include "fake_spies.h"
#include "fake_gpu_services.h"
#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_present_rings.h"
#include "host/host_startup.h"
#include "host/host_widescreen.h"
#include "host/sdl/psx_sdl.h"
#include "test_support.h"
#include "base/png_write.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "render/gpu_gl_renderer.h"

namespace {

// The software presenter in SDL's dummy window, over a freshly initialised GPU.
testing::AssertionResult open_software_window() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_headless = 0;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    HostStartupState st;
    if (host_video_open(st, GR_BACKEND_SOFTWARE) != 0) return testing::AssertionFailure() << psx_sdl_error();
    host_present_session_reset();
    host_widescreen_begin(WsProjectionInputs{});  // plain 4:3 until a game starts, whatever a session engaged before
    return testing::AssertionSuccess();
}

// The software presenter's window opens with its logical area at the internal scale S (S * 480 units high, the display
// aspect wide), a texture for S * 640 x S * 576 pixels, and SDL told to filter scaled textures as antialiasing says.
TEST(present_frame, the_logical_area_follows_the_aspect_at_open) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_headless = 0;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    const struct {
        int32_t num, den, scale, width, height, texture_w, texture_h;
        bool antialiasing;
        const char* quality;
    } cases[] = {
        {4, 3, 1, 640, 480, 640, 576, true, "1"},      {16, 9, 1, 853, 480, 640, 576, false, "0"},
        {21, 9, 1, 1120, 480, 640, 576, true, "1"},    {4, 3, 2, 1280, 960, 1280, 1152, false, "0"},
        {16, 9, 3, 2560, 1440, 1920, 1728, true, "1"}, {4, 3, 6, 2560, 1920, 2560, 2304, true, "1"},
        {0, 0, 2, 1280, 960, 1280, 1152, true, "1"},
    };
    for (const auto& c : cases) {
        HostStartupState st;
        st.video.aspect_num = c.num;
        st.video.aspect_den = c.den;
        st.video.antialiasing = c.antialiasing;
        gr_set_scale(c.scale);
        ASSERT_EQ(host_video_open(st, GR_BACKEND_SOFTWARE), 0) << psx_sdl_error();
        const std::string label = std::to_string(c.num) + ":" + std::to_string(c.den) + " x" + std::to_string(c.scale);
        EXPECT_EQ(host_present_logical_width(), c.width) << label;
        int w = 0, h = 0;
        ASSERT_EQ(psx_sdl_renderer_target_size(psx_sdl_renderer(), &w, &h), 0);
        EXPECT_EQ(w, c.width) << label;
        EXPECT_EQ(h, c.height) << label;
        ASSERT_EQ(psx_sdl_texture_size(&w, &h), 0) << label;
        EXPECT_EQ(w, c.texture_w) << label;
        EXPECT_EQ(h, c.texture_h) << label;
        ASSERT_NE(psx_sdl_hint("SDL_RENDER_SCALE_QUALITY"), nullptr);
        EXPECT_STREQ(psx_sdl_hint("SDL_RENDER_SCALE_QUALITY"), c.quality) << label;
        host_video_close();
        psx_sdl_quit();
    }
    gr_set_scale(1);
}

uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

// A 320 x 240 display at VRAM (0, 0): red, a blue block at (16, 16) to (48, 32), and a green triangle whose slanted
// edges an internal-resolution picture draws finer.
void draw_frame() {
    for (uint32_t word : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(word);
    const uint32_t words[] = {0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000,
                              0x020000FF, xy(0, 0),   xy(320, 240),
                              0x02FF0000, xy(16, 16), xy(32, 16),
                              0x2000FF00, xy(60, 40), xy(250, 90), xy(100, 200)};
    for (uint32_t word : words) gpu_write_gp0(word);
}

// The software renderer shows the rasteriser's picture at its internal scale (a scale above 4 is taken as 4); the
// ring records the display's own size.
TEST(present_frame, the_software_renderer_shows_its_internal_resolution_picture) {
    ASSERT_TRUE(open_software_window());
    const struct {
        int set, scale;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {6, 4}, {1, 1}};
    for (const auto& c : cases) {
        gr_set_scale(c.set);
        draw_frame();
        const uint64_t records = present_ring_total();
        host_present_frame();
        const uint32_t* pixels = nullptr;
        int w = 0, h = 0, scale = 0;
        ASSERT_TRUE(host_present_last_cpu_image(&pixels, &w, &h, &scale)) << c.set;
        EXPECT_EQ(scale, c.scale) << c.set;
        ASSERT_EQ(w, 320 * c.scale) << c.set;
        ASSERT_EQ(h, 240 * c.scale) << c.set;
        std::vector<uint32_t> expected(size_t(w) * size_t(h));
        ASSERT_EQ(gr_render_display_hires(expected.data(), w * 4, 0, 0, 320, 240), w * h) << c.set;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels)) << "scale " << c.scale;
        EXPECT_EQ(pixels[size_t(20 * c.scale) * size_t(w) + size_t(20 * c.scale)], 0xFF0000FFu) << c.set;
        // The logical area follows a live change of the scale.
        int lw = 0, lh = 0;
        ASSERT_EQ(psx_sdl_renderer_target_size(psx_sdl_renderer(), &lw, &lh), 0);
        EXPECT_EQ(lw, 640 * c.scale) << c.set;
        EXPECT_EQ(lh, 480 * c.scale) << c.set;
        PresentRingRecord r{};
        ASSERT_EQ(present_ring_get(records, &r), 1);
        EXPECT_EQ(r.width, 320);
        EXPECT_EQ(r.height, 240);
    }
    host_video_close();
    psx_sdl_quit();
}

// The software presenter smooths its texture when antialiasing is on, and never for a 24-bit (movie) display.
TEST(present_frame, the_texture_is_smoothed_with_antialiasing_except_for_movies) {
    ASSERT_TRUE(open_software_window());
    const struct {
        int aa;
        bool depth24;
        int linear;
    } cases[] = {{1, false, 1}, {0, false, 0}, {1, true, 0}, {1, false, 1}, {0, true, 0}};
    for (const auto& c : cases) {
        g_video_aa = c.aa;
        draw_frame();
        if (c.depth24) gpu_write_gp1(0x08000011u);
        host_present_frame();
        EXPECT_EQ(psx_sdl_texture_linear(), c.linear) << "aa " << c.aa << " depth24 " << c.depth24;
    }
    g_video_aa = 1;
    host_video_close();
    psx_sdl_quit();
}

// A window left without a renderer (OpenGL gave up) gets the software presenter at the next frame: renderer, logical
// area at the internal scale and aspect, texture.
TEST(present_frame, a_window_without_a_renderer_gets_one_at_the_next_frame) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_headless = 0;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    ASSERT_EQ(psx_sdl_init_video_gamepad(), 0);
    ASSERT_EQ(psx_sdl_window_create("bare", 640, 480, 1, 0), 0);
    ASSERT_EQ(psx_sdl_renderer(), nullptr);
    host_present_set_display_aspect(16, 9);
    gr_set_scale(2);
    host_present_session_reset();
    draw_frame();
    const uint64_t count = g_present_count;
    host_present_frame();
    EXPECT_EQ(g_present_count, count + 1);
    ASSERT_NE(psx_sdl_renderer(), nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(psx_sdl_renderer_target_size(psx_sdl_renderer(), &w, &h), 0);
    EXPECT_EQ(w, 1706);
    EXPECT_EQ(h, 960);
    ASSERT_EQ(psx_sdl_texture_size(&w, &h), 0);
    EXPECT_GE(w, 1280);
    EXPECT_GE(h, 1152);
    gr_set_scale(1);
    host_present_set_display_aspect(4, 3);
    psx_sdl_quit();
}

// OpenGL shows a frame from its own VRAM surfaces; told to present from the CPU copy (PSX_GL_FORCE_CPU_PRESENT) it
// reads its picture back into that copy and shows the CPU image of it. (In a child: Mesa's threads outlive it.)
TEST(present_frame, opengl_presents_from_its_surfaces_or_from_the_cpu_copy) {
    const int status = vexlan_test::in_child([] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_headless = 0;
        g_hidden_window = 1;
        gl_renderer_set_platform(psx_sdl_gl_platform());  // as a session does: the table, then the GPU
        gr_set_backend(GR_BACKEND_OPENGL);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        HostStartupState st;
        if (host_video_open(st, GR_BACKEND_OPENGL) != 0 || !g_gl_active) return 2;
        host_present_session_reset();
        const struct {
            int fbo_present;
            bool cpu_image;
        } frames[] = {{1, false}, {0, true}, {1, false}};
        int i = 0;
        for (const auto& f : frames) {
            draw_frame();
            g_gl_fbo_present = f.fbo_present;
            const uint64_t count = g_present_count;
            host_present_frame();
            if (g_present_count != count + 1) return 10 + i;
            const uint32_t* pixels = nullptr;
            int w = 0, h = 0, scale = 0;
            if (host_present_last_cpu_image(&pixels, &w, &h, &scale) != f.cpu_image) return 20 + i;
            // The CPU copy holds what OpenGL drew: the red display with its blue block.
            if (f.cpu_image && (w != 320 || h != 240 || pixels[20 * 320 + 20] != 0xFF0000FFu ||
                                pixels[100 * 320 + 10] != 0xFFFF0000u))
                return 30 + i;
            i++;
        }
        host_video_close();
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: no OpenGL window; 10+: not presented; 20+: wrong route; 30+: the CPU image is not "
                            "OpenGL's picture (frame index in the last digit)";
}

// The bezel artwork a mod selected goes around the OpenGL picture; a file that is missing or not an image leaves
// none. (In a child: Mesa's threads outlive it.)
TEST(present_frame, opengl_takes_the_bezel_artwork_a_mod_selected) {
    const auto dir = vexlan_test::temp_dir("present_bezel");
    const std::string png = (dir / "bezel.png").string(), text = (dir / "bezel.txt").string();
    const uint8_t rgb[4 * 2 * 3] = {};
    ASSERT_EQ(png_write_rgb24(png.c_str(), rgb, 4, 2, 12), 0);
    vexlan_test::write_file(text, std::vector<uint8_t>{'t', 'e', 'x', 't'});
    const int status = vexlan_test::in_child([&] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_headless = 0;
        g_hidden_window = 1;
        gl_renderer_set_platform(psx_sdl_gl_platform());  // as a session does: the table, then the GPU
        gr_set_backend(GR_BACKEND_OPENGL);
        gpu_init();
        HostStartupState st;
        if (host_video_open(st, GR_BACKEND_OPENGL) != 0 || !g_gl_active) return 2;
        const struct {
            std::string path;
            int loaded;
        } cases[] = {{(dir / "absent.png").string(), 0}, {text, 0}, {png, 1}, {"", 0}};
        int i = 0;
        for (const auto& c : cases) {
            gl_renderer_set_bezel(nullptr, 0, 0);
            host_gl_load_bezel(c.path, dir.string());
            if (gl_renderer_has_bezel() != c.loaded) return 10 + i;
            i++;
        }
        host_video_close();
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: no OpenGL window; 10+: case (last digit) loaded or not wrongly";
    std::filesystem::remove_all(dir);
}

// A window asked to open fullscreen opens windowed and switches to that mode (borderless or exclusive); leaving
// fullscreen gives a window again.
TEST(present_frame, a_fullscreen_window_switches_to_its_mode_once_open) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_headless = 0;
    g_hidden_window = 0;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    for (const int mode : {0, 1, 2}) {
        HostStartupState st;
        st.video.fullscreen = mode;
        ASSERT_EQ(host_video_open(st, GR_BACKEND_SOFTWARE), 0) << psx_sdl_error();
        EXPECT_EQ(psx_window_fullscreen_mode(), mode);
        if (mode) {
            EXPECT_EQ(host_toggle_fullscreen(), 0);
            EXPECT_EQ(psx_window_fullscreen_mode(), 0);
        }
        host_video_close();
        psx_sdl_quit();
    }
}

TEST(present_frame, a_blank_display_is_recorded_every_vblank_and_drawn_once) {
    ASSERT_TRUE(open_software_window());

    // Each step: display on or off, then one vblank; the mode recorded and whether a blank frame was drawn.
    const struct {
        bool display_on;
        int mode;
        bool blank_drawn;
    } steps[] = {
        {false, PRESENT_MODE_BLANK, true}, {false, PRESENT_MODE_BLANK, false}, {false, PRESENT_MODE_BLANK, false},
        {true, PRESENT_MODE_NATIVE43, false}, {false, PRESENT_MODE_BLANK, true}, {false, PRESENT_MODE_BLANK, false},
    };
    int i = 0;
    for (const auto& s : steps) {
        gpu_write_gp1(s.display_on ? 0x03000000u : 0x03000001u);
        const uint64_t records = present_ring_total(), blanks = g_present_blank_count;
        host_present_frame();
        ASSERT_EQ(present_ring_total(), records + 1) << "step " << i;
        PresentRingRecord r{};
        ASSERT_EQ(present_ring_get(records, &r), 1);
        EXPECT_EQ(r.mode, s.mode) << "step " << i;
        if (s.mode == PRESENT_MODE_BLANK) {
            EXPECT_EQ(r.presented_width, 0) << "step " << i;
        }
        EXPECT_EQ(g_present_blank_count - blanks, s.blank_drawn ? 1u : 0u) << "step " << i;
        i++;
    }
    host_video_close();
    psx_sdl_quit();
}

// One vblank each: (24-bit display, decoder ran within 3 frames, within 30 frames) -> black frames still to show.
TEST(present_frame, a_movie_after_a_pause_in_decoding_starts_with_two_black_frames) {
    const struct {
        const char* name;
        std::vector<std::vector<int>> frames;  // {depth24, in_3, in_30}
        int blank_after;
    } cases[] = {
        {"movie after 15-bit frames", {{0, 0, 0}, {1, 1, 1}}, 2},
        {"movie after 30 idle 24-bit frames", {{1, 0, 1}, {1, 0, 0}, {1, 1, 1}}, 2},
        {"movie restarting within 30 frames", {{1, 0, 1}, {1, 0, 1}, {1, 1, 1}}, 0},
        {"the display leaves 24-bit", {{0, 0, 0}, {1, 1, 1}, {0, 1, 1}}, 0},
    };
    for (const auto& c : cases) {
        host_present_session_reset();
        int left = -1;
        for (const auto& f : c.frames) left = host_d24_cutover_note(f[0], f[1], f[2]);
        EXPECT_EQ(left, c.blank_after) << c.name;
    }
    host_present_session_reset();
}

// A netplay player's own view of a split screen: only that rectangle of the display is shown, and only while the
// match reports one.
TEST(present_frame, a_netplay_local_view_is_shown_on_its_own) {
    std::vector<uint32_t> image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 x 3
    const struct {
        int rect[4];
        int width, height;
        std::vector<uint32_t> kept;
    } crops[] = {
        {{2, 1, 2, 2}, 2, 2, {7, 8, 11, 12}},
        {{1, 0, 1, 3}, 1, 3, {2, 6, 10}},
        {{3, 2, 5, 5}, 1, 1, {12}},  // clamped to the image
    };
    for (const auto& c : crops) {
        std::vector<uint32_t> pixels = image;
        int w = 4, h = 3;
        host_crop_image(pixels, &w, &h, c.rect);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + w * h), c.kept);
    }

    ASSERT_TRUE(open_software_window());
    gpu_write_gp1(0x03000000u);  // display on
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const struct {
        int32_t view[4];
        int width, height;
    } frames[] = {
        {{0, 0, 0, 0}, int(info.width), int(info.height)},
        {{int32_t(info.width) / 2, 0, int32_t(info.width) / 2, int32_t(info.height)}, int(info.width) / 2,
         int(info.height)},
        {{0, 0, 0, 0}, int(info.width), int(info.height)},
    };
    for (const auto& f : frames) {
        std::copy(f.view, f.view + 4, vexlan_fake::netplay.local_view);
        const uint64_t records = present_ring_total();
        host_present_frame();
        PresentRingRecord r{};
        ASSERT_EQ(present_ring_get(records, &r), 1);
        EXPECT_EQ(r.width, f.width);
        EXPECT_EQ(r.height, f.height);
        EXPECT_EQ(r.presented_width, f.width);
    }
    vexlan_fake::netplay = vexlan_fake::NetplaySpy{};
    host_video_close();
    psx_sdl_quit();
}

// A title that shows each match player a local viewport: while the GPU draws a split screen, port 0 sees the left
// half and port 1 the right half (from width - width / 2); nothing changes offline, on other ports or without a split.
TEST(present_frame, a_split_screen_shows_each_netplay_player_their_half) {
    const struct {
        int width, port;
        int rect[4];
    } halves[] = {{320, 0, {0, 0, 160, 240}}, {320, 1, {160, 0, 160, 240}}, {321, 1, {161, 0, 160, 240}}};
    for (const auto& h : halves) {
        int rect[4];
        host_split_half_rect(h.width, 240, h.port, rect);
        EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(h.rect, h.rect + 4)) << h.width << " " << h.port;
    }

    ASSERT_TRUE(open_software_window());
    gpu_write_gp1(0x03000000u);  // display on
    const struct {
        const char* what;
        int netplay, viewport, port;
        uint8_t split_age;
        int half;
    } cases[] = {
        {"port 1 of a split match", 1, 1, 1, 0, 1},
        {"port 0", 1, 1, 0, 0, 0},
        {"port 2 has no half", 1, 1, 2, 0, -1},
        {"offline", 0, 1, 1, 0, -1},
        {"no local viewport", 1, 0, 1, 0, -1},
        {"no split drawn lately", 1, 1, 1, 255, -1},
    };
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    for (const auto& c : cases) {
        vexlan_test::fake_netplay_active = c.netplay;
        vexlan_fake::netplay_start.local_port = c.port;
        gpu_ws_set_netplay_local_viewport(c.viewport, c.port);
        split_recent_left_age = split_recent_right_age = c.split_age;
        EXPECT_EQ(host_split_half_port(info), c.half) << c.what;
        const uint64_t records = present_ring_total();
        host_present_frame();
        PresentRingRecord r{};
        ASSERT_EQ(present_ring_get(records, &r), 1);
        EXPECT_EQ(r.width, c.half < 0 ? int(info.width) : int(info.width) / 2) << c.what;
    }
    vexlan_test::fake_netplay_active = 0;
    vexlan_fake::netplay_start = vexlan_fake::NetplayStartSpy{};
    gpu_ws_set_netplay_local_viewport(0, 0);
    split_recent_left_age = split_recent_right_age = 255;
    host_video_close();
    psx_sdl_quit();
}

// While a rollback re-runs frames already shown, the last frame is drawn again at most once per frame period (whole
// milliseconds, 8..33), and only once a frame was shown.
TEST(present_frame, a_netplay_replay_redraws_the_last_frame_at_the_frame_period) {
    const struct {
        double period;
        uint32_t spacing;
    } spacings[] = {{16.68, 17}, {20.0, 20}, {16.4, 16}, {5.0, 8}, {100.0, 33}, {0.0, 8}};
    for (const auto& s : spacings) EXPECT_EQ(netplay_hold_spacing_ms(s.period), s.spacing) << s.period;

    ASSERT_TRUE(open_software_window());
    const double saved_period = g_frame_period_ms;
    g_frame_period_ms = 16.68;
    uint64_t count = g_present_count;
    netplay_hold_last_present_at(1000);
    EXPECT_EQ(g_present_count, count) << "nothing shown yet: nothing to hold";
    gpu_write_gp1(0x03000000u);  // display on
    host_present_frame();
    const struct {
        uint64_t now;
        double period;
        bool redrawn;
    } steps[] = {
        {1000, 16.68, true}, {1016, 16.68, false}, {1017, 16.68, true}, {1036, 20.0, false}, {1037, 20.0, true},
    };
    for (const auto& s : steps) {
        g_frame_period_ms = s.period;
        count = g_present_count;
        netplay_hold_last_present_at(s.now);
        EXPECT_EQ(g_present_count - count, s.redrawn ? 1u : 0u) << "at " << s.now;
    }
    // A new session starts without a held frame.
    host_present_session_reset();
    count = g_present_count;
    netplay_hold_last_present_at(5000);
    EXPECT_EQ(g_present_count, count);
    g_frame_period_ms = saved_period;
    host_video_close();
    psx_sdl_quit();
}

}  // namespace

